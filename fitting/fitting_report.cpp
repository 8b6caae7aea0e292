#include "fitting/fitting_report.h"

#include <limits>

#include "common/alphabet.h"
#include "common/fields.h"

namespace {

// Indices closer than this count as equal when the sorted list is built.
constexpr double kIndexTolerance = 0.00001;
constexpr int16_t kLowPlaceholderAA = -99;
constexpr int16_t kHighPlaceholderAA = 99;

std::string IndexTable(const std::array<int16_t, kNumAminoAcids + 1>& amino_acids, const AminoAcidTable& BestTAI) {
  std::string text = "AA   Asymmetry Index\n--   ---------------\n";
  for (int position = 1; position <= kNumAminoAcids; ++position) {
    const int16_t a = amino_acids[position];
    text += " " + NumberToLetter(a) + FormatReal(BestTAI[a], 18, 5) + "\n";
  }
  return text;
}

// Pair totals of 32-bit counts may pass the 32-bit range; they print whole.
std::string PairTotalField(int64_t total) {
  if (total <= std::numeric_limits<int32_t>::max()) return FormatInteger(static_cast<int32_t>(total), 6);
  return FormatText(std::to_string(total), 6);
}

}  // namespace

std::string ReportHeading() {
  return "D-score after each initial condition.\n"
         "Replicate     D-score\n"
         "---------  ----------\n";
}

std::string ReplicateRow(int16_t RandomIndex, double BigD) {
  return FormatInteger(RandomIndex, 8) + FormatReal(BigD, 13, 3) + "\n";
}

std::string UnfinishedReplicateRow(int16_t RandomIndex) {
  return FormatInteger(RandomIndex, 8) + FormatText("not finished", 13) + "\n";
}

SortedIndexList SortIndices(const AminoAcidTable& BestTAI) {
  SortedIndexList list;
  // Infinite placeholders instead of -99 and 99: every finite index finds a
  // place, however far the search has pushed it.
  list.SortedTAI.fill(std::numeric_limits<double>::infinity());
  list.SortedAA.fill(kHighPlaceholderAA);
  list.SortedTAI[0] = -std::numeric_limits<double>::infinity();
  list.SortedAA[0] = kLowPlaceholderAA;

  for (int16_t a = 1; a <= kNumAminoAcids; ++a) {
    const double x = BestTAI[a];
    int insert_after = -1;
    for (int q = 0; q < kNumAminoAcids && insert_after < 0; ++q)
      if (x > list.SortedTAI[q] + kIndexTolerance && x < list.SortedTAI[q + 1] + kIndexTolerance) insert_after = q;
    if (insert_after < 0) {
      // Only an index exactly 0.00001 above a placed one slips through both
      // tests; the search's grids never produce that, but no amino acid may
      // go missing from the tables: put it behind every index below it.
      insert_after = 0;
      while (insert_after < a - 1 && list.SortedTAI[insert_after + 1] < x) ++insert_after;
    }
    for (int position = kNumAminoAcids + 1; position > insert_after + 1; --position) {
      list.SortedTAI[position] = list.SortedTAI[position - 1];
      list.SortedAA[position] = list.SortedAA[position - 1];
    }
    list.SortedTAI[insert_after + 1] = x;
    list.SortedAA[insert_after + 1] = a;
  }
  return list;
}

std::string ClosingSections(double OverallBestBigD, const AminoAcidTable& BestTAI, const ObservedTables& observed) {
  std::string text = "\nThe best D-score is " + FormatReal(OverallBestBigD, 12, 3) + "\n\n\n";

  std::array<int16_t, kNumAminoAcids + 1> number_order{};
  for (int16_t a = 1; a <= kNumAminoAcids; ++a) number_order[a] = a;
  text += IndexTable(number_order, BestTAI) + "\n\n";

  const SortedIndexList sorted = SortIndices(BestTAI);
  std::array<int16_t, kNumAminoAcids + 1> sorted_order{};
  for (int position = 1; position <= kNumAminoAcids; ++position) sorted_order[position] = sorted.SortedAA[position];
  text += IndexTable(sorted_order, BestTAI) + "\n\n";

  text += "Sp.1-->Sp.2      N        p      E(p)\n"
          "-----------   ------   ------   ------\n";
  for (int i = 1; i < kNumAminoAcids; ++i) {
    for (int j = i + 1; j <= kNumAminoAcids; ++j) {
      const int16_t a = sorted_order[i];
      const int16_t b = sorted_order[j];
      const int64_t total = int64_t{observed.NAB[a][b]} + observed.NAB[b][a];
      const double EAB = ExpectedProportion(BestTAI[a], BestTAI[b]);
      text += "   " + NumberToLetter(a) + "-->" + NumberToLetter(b) + "      " + PairTotalField(total) + "   " +
              FormatReal(observed.PAB[a][b], 6, 4) + "   " + FormatReal(EAB, 6, 4) + "\n";
    }
  }
  return text;
}

std::string NoBestReplicateSection() { return "\nNo replicate finished.\n"; }
