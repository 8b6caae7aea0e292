// The lines of the fitting report and the sorted index list.

#include "fitting/fitting_report.h"

#include <gtest/gtest.h>

#include "tests/text_lines.h"

#include <sstream>
#include <vector>

#include "fitting/matrix_intake.h"

namespace {

using test_text::Lines;

// Spells the sorted order as one string so that a whole case compares at once. Positions and amino
// acid numbers run from 1 but the literal's characters from 0, hence the - 1: number 1 gives A,
// number 20 gives Y.
std::string SortedLetters(const AminoAcidTable& TAI) {
  const SortedIndexList list = SortIndices(TAI);
  std::string letters;
  for (int position = 1; position <= kNumAminoAcids; ++position)
    letters += "ACDEFGHIKLMNPQRSTVWY"[list.SortedAA[position] - 1];
  return letters;
}

// Entries 1 to 20 get `rest` first, so a listed change overrides it; entry 0 stays zero and lies
// outside the numbering.
AminoAcidTable Indices(std::initializer_list<std::pair<int, double>> changes, double rest = 0.0) {
  AminoAcidTable TAI{};
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = rest;
  for (auto [a, value] : changes) TAI[a] = value;
  return TAI;
}

}  // namespace

TEST(FittingReportTest, HeadingAndReplicateRows) {
  EXPECT_EQ(ReportHeading(), "D-score after each initial condition.\nReplicate     D-score\n---------  ----------\n");
  // The replicate number is right-aligned in 8 characters and the D-score in the next 13. The text
  // " not finished" is 13 characters long too, so both kinds of row end in the same column.
  EXPECT_EQ(ReplicateRow(1, 1234.5678), "       1     1234.568\n");
  EXPECT_EQ(ReplicateRow(12, 147.9515), "      12      147.952\n");
  EXPECT_EQ(ReplicateRow(1000, 0.0), "    1000        0.000\n");
  EXPECT_EQ(ReplicateRow(3, 12345678.9), "       3 12345678.900\n");
  EXPECT_EQ(UnfinishedReplicateRow(51), "      51 not finished\n");
  EXPECT_EQ(UnfinishedReplicateRow(1000), "    1000 not finished\n");
}

TEST(FittingReportTest, SortedListAscendsAndPutsEqualIndicesHigherNumberFirst) {
  // In the second case C at -1.0 comes first, the seventeen zeros run from W down to D, then come
  // Y at 0.5 and A at 2.0.
  const struct {
    AminoAcidTable TAI;
    const char* letters;
  } cases[] = {
      {Indices({}, 0.0), "YWVTSRQPNMLKIHGFEDCA"},  // all equal: reverse number order
      {Indices({{1, 2.0}, {2, -1.0}, {20, 0.5}}), "CWVTSRQPNMLKIHGFEDYA"},
      {Indices({{5, 0.000005}, {6, -0.000005}}), "YWVTSRQPNMLKIHGFEDCA"},  // within 0.00001: equal
      {Indices({{5, 0.00002}}), "YWVTSRQPNMLKIHGEDCAF"},
      // Beyond the old placeholders of -99 and 99, and on them.
      {Indices({{1, 150.0}, {2, -150.0}, {3, 99.0}, {4, -99.0}, {5, 1e6}}), "CEYWVTSRQPNMLKIHGDAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(SortedLetters(c.TAI), c.letters);
}

TEST(FittingReportTest, SortedListKeepsEveryIndexWithItsAminoAcid) {
  AminoAcidTable TAI{};
  // The remainder yields only seven different values from -1.0 to 0.8, each shared by two or three
  // amino acids, so the sort has to carry ties as well as order.
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = (a % 7) * 0.3 - 1.0;
  const SortedIndexList list = SortIndices(TAI);
  for (int position = 1; position <= kNumAminoAcids; ++position)
    EXPECT_EQ(list.SortedTAI[position], TAI[list.SortedAA[position]]);
  for (int position = 2; position <= kNumAminoAcids; ++position)
    EXPECT_LE(list.SortedTAI[position - 1], list.SortedTAI[position]);
}

TEST(FittingReportTest, ClosingSections) {
  CountTable NAB{};
  NAB[1][2] = 3, NAB[2][1] = 1;         // A-C both ways
  NAB[3][4] = 2;                        // D->E only
  NAB[6][5] = 7;                        // G->F only
  NAB[7][8] = 40000, NAB[8][7] = 30000;  // H-I total above 32767
  const ObservedTables observed{NAB, ObservedProportions(NAB)};
  // C highest, A lowest; the others equal at 0, so they sort Y, W, ..., D.
  const AminoAcidTable TAI = Indices({{1, -0.8}, {2, 1.03}}, 0.0);

  const std::vector<std::string> lines = Lines(ClosingSections(147.9515, TAI, observed));
  // Each index table is 2 heading lines plus 20 rows, and 190 = 20 x 19 / 2 pairs, each listed
  // once. The assertion stops the test here if lines are lacking, before the fixed positions below
  // are read.
  ASSERT_EQ(lines.size(), 1u + 1 + 2 + 22 + 2 + 22 + 2 + 2 + 190);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "The best D-score is      147.952");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "AA   Asymmetry Index");
  EXPECT_EQ(lines[5], "--   ---------------");
  EXPECT_EQ(lines[6], " A          -0.80000");
  EXPECT_EQ(lines[7], " C           1.03000");
  EXPECT_EQ(lines[25], " Y           0.00000");
  EXPECT_EQ(lines[26], "");
  EXPECT_EQ(lines[27], "");
  EXPECT_EQ(lines[28], "AA   Asymmetry Index");
  EXPECT_EQ(lines[30], " A          -0.80000");
  EXPECT_EQ(lines[31], " Y           0.00000");
  EXPECT_EQ(lines[49], " C           1.03000");
  EXPECT_EQ(lines[52], "Sp.1-->Sp.2      N        p      E(p)");
  EXPECT_EQ(lines[53], "-----------   ------   ------   ------");
  // Pairs in sorted order: A first (lowest), then Y, W, ..., D, then C.
  EXPECT_EQ(lines[54], "   A-->Y           0   0.0000   0.6900");
  EXPECT_EQ(lines[72], "   A-->C           4   0.7500   0.8618");
  EXPECT_EQ(lines[73], "   Y-->W           0   0.0000   0.5000");
  // Equal indices: the higher number comes first, so G before F and I
  // before H; p is the proportion from the first towards the second.
  const auto row = [&](const std::string& pair) {
    for (const std::string& line : lines)
      if (line.compare(0, 3 + pair.size(), "   " + pair) == 0) return line;
    // Returning the pair's name makes a failed comparison show which row was not found.
    return std::string("missing " + pair);
  };
  EXPECT_EQ(row("G-->F"), "   G-->F           7   1.0000   0.5000");
  EXPECT_EQ(row("E-->D"), "   E-->D           2   0.0000   0.5000");
  EXPECT_EQ(row("I-->H"), "   I-->H       70000   0.4286   0.5000");
  EXPECT_EQ(lines.back(), "   D-->C           0   0.0000   0.7369");
}

TEST(FittingReportTest, PairTotalsBeyondThirtyTwoBitsPrintWhole) {
  CountTable NAB{};
  // The total, 2 x 2147483647 = 4294967294, does not fit a signed 32-bit integer, so it must be
  // summed in a wider type.
  NAB[1][2] = 2147483647, NAB[2][1] = 2147483647;
  const ObservedTables observed{NAB, ObservedProportions(NAB)};
  AminoAcidTable TAI{};
  // Neighbours differ by 1, which gives A-->C an E(p) of 1 / (1 + exp(-1)) = 0.7311.
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = a;  // number order is index order
  const std::vector<std::string> lines = Lines(ClosingSections(0.0, TAI, observed));
  EXPECT_EQ(lines[54], "   A-->C      4294967294   0.5000   0.7311");
}

TEST(FittingReportTest, WithoutABestReplicateOneLineFollowsTheEmptyLine) {
  EXPECT_EQ(NoBestReplicateSection(), "\nNo replicate finished.\n");
}
