#include "tally/tally_report.h"

#include "common/alphabet.h"
#include "common/failure.h"
#include "common/fields.h"
#include "tally/asymmetry_tests.h"

namespace {

// Below this many sites a pair is tested exactly: the chi-square
// approximation to the distribution of G is poor for small samples.
constexpr int32_t kMinSitesForGTest = 50;
// The chi-square table reaches 500; from a G of 454 the probability is below
// 1E-100 and the row prints that bound instead.
constexpr double kSmallestGShownAsBound = 454;
constexpr double kSmallestFixedProbability = 0.00001;

constexpr int16_t kFirstAminoAcid = 1;

std::string CompositionShare(int32_t count, int32_t total, int32_t width) {
  // A species with nothing counted has no composition; show zeros, not 0/0.
  const double share = total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
  return FormatReal(share, width, 5);
}

}  // namespace

std::string ProbabilityField(double p_value) {
  if (p_value >= kSmallestFixedProbability) return FormatReal(p_value, 12, 7);
  return FormatReal(p_value, 12, -1);
}

std::string Stars(double p_value) {
  std::string stars;
  if (p_value < 0.05) stars += '*';
  if (p_value < 0.01) stars += '*';
  if (p_value < 0.001) stars += '*';
  return stars;
}

std::string PairRow(int16_t first, int16_t second, int32_t total_ab, int32_t total_ba) {
  const std::string a = NumberToLetter(first);
  const std::string b = NumberToLetter(second);
  std::string row = a + "-->" + b + "    " + FormatInteger(total_ab, 5) + "    " + b + "-->" + a + "    " +
                    FormatInteger(total_ba, 5);

  double p_value;
  if (CheckedAdd(total_ab, total_ba) < kMinSitesForGTest) {
    p_value = Binomial(total_ab, total_ba);
    row += "       ----  " + ProbabilityField(p_value);
  } else {
    const double g = GTest(total_ab, total_ba);
    row += " " + FormatReal(g, 10, 4);
    if (g < kSmallestGShownAsBound) {
      p_value = ChiProb(g);
      row += "  " + ProbabilityField(p_value);
    } else {
      p_value = 0.0;  // below the printed bound, so it earns every star
      row += "    <1.00E-100";
    }
  }
  row += Stars(p_value);
  row += '\n';
  return row;
}

std::string TallyReport(const AlignmentTally& tally) {
  const auto& sp1 = tally.AACountArray[AlignmentTally::kSpecies1];
  const auto& sp2 = tally.AACountArray[AlignmentTally::kSpecies2];
  const int32_t total1 = sp1[AlignmentTally::kTotalSlot];
  const int32_t total2 = sp2[AlignmentTally::kTotalSlot];
  const auto& sites = tally.TotalArray;
  std::string report;
  report += "Amino Acid Composition at unambiguously aligned sites\n";
  report += "\n";
  report += "AA     sp. 1     sp. 2 \n";
  report += "--    -------   -------\n";
  for (int16_t n = kFirstAminoAcid; n <= kIndexX; ++n) {
    report += FormatText(NumberToLetter(n), 2);
    report += CompositionShare(sp1[n], total1, 11);
    report += CompositionShare(sp2[n], total2, 10);
    report += '\n';
  }
  report += "\n";
  report += "total" + FormatInteger(total1, 8) + FormatInteger(total2, 10);
  report += '\n';
  report += "\n";
  report += "\n";
  report += "           sp. 1-->sp. 2            G-value         P\n";
  report += "--------------------------------   --------     ---------\n";
  for (int16_t i = kFirstAminoAcid; i <= kNumAminoAcids; ++i)
    for (int16_t j = i; j <= kNumAminoAcids; ++j) report += PairRow(i, j, sites[i][j], sites[j][i]);
  report += "\n";
  // Substitutions from and to an unidentified residue, each amino acid against X.
  for (int16_t i = kFirstAminoAcid; i <= kIndexX; ++i)
    report += PairRow(i, kIndexX, sites[i][kIndexX], sites[kIndexX][i]);
  return report;
}
