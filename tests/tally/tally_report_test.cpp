/*
 * Checks the text of the tally report at two levels. Whole reports built from hand-filled tallies
 * are split into lines and compared at chosen line numbers, which pins both the layout and the
 * cells each row reads. The row, star and probability formatters are then called directly at the
 * values where their output changes form. Expected strings are exact, so a shift of one space or
 * one rounded digit fails a test.
 */
#include "tally/tally_report.h"

#include <gtest/gtest.h>

#include "common/alphabet.h"

#include "tests/text_lines.h"

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_text::Lines;
using test_text::Repeat;

TEST(TallyReportTest, EmptyInputShowsTheLayoutWithZeros) {
  const std::string report = TallyReport(AlignmentTally{});
  // Checked on the raw string because Lines drops line feeds and gives the same result with or
  // without a final one.
  ASSERT_EQ('\n', report.back());
  const auto lines = Lines(report);
  ASSERT_EQ(263u, lines.size());
  const struct {
    std::size_t line;  // 1-based
    std::string text;
  } expected[] = {
      {1, "Amino Acid Composition at unambiguously aligned sites"},
      {2, ""},
      {3, "AA     sp. 1     sp. 2 "},
      {4, "--    -------   -------"},
      {5, " A    0.00000   0.00000"},
      {24, " Y    0.00000   0.00000"},
      {25, " X    0.00000   0.00000"},
      {26, ""},
      {27, "total       0         0"},
      {28, ""},
      {29, ""},
      {30, "           sp. 1-->sp. 2            G-value         P"},
      {31, "--------------------------------   --------     ---------"},
      {32, "A-->A        0    A-->A        0       ----     1.0000000"},
      {33, "A-->C        0    C-->A        0       ----     1.0000000"},
      {51, "A-->Y        0    Y-->A        0       ----     1.0000000"},
      {52, "C-->C        0    C-->C        0       ----     1.0000000"},
      {240, "W-->Y        0    Y-->W        0       ----     1.0000000"},
      {241, "Y-->Y        0    Y-->Y        0       ----     1.0000000"},
      {242, ""},
      {243, "A-->X        0    X-->A        0       ----     1.0000000"},
      {262, "Y-->X        0    X-->Y        0       ----     1.0000000"},
      {263, "X-->X        0    X-->X        0       ----     1.0000000"},
  };
  for (const auto& e : expected) EXPECT_EQ(e.text, lines[e.line - 1]) << "line " << e.line;
}

// X counts in the denominator: A is 3/5 = 0.60000 and X is 1/5 in sp. 1. Off the diagonal, a row
// joins cell [a][c] with its mirror [c][a]; on the diagonal both sides show the same cell, so Y
// prints 12 twice with P = 1. For 2 against 14 the two-sided binomial gives 2*(1+16+120)/2^16 =
// 0.0041809.
TEST(TallyReportTest, CompositionCountsEverySymbolAndPairsComeFromBothCells) {
  const int16_t a = LetterToNumber('A'), c = LetterToNumber('C'), d = LetterToNumber('D'), y = LetterToNumber('Y');
  AlignmentTally tally;
  auto& sp1 = tally.AACountArray[AlignmentTally::kSpecies1];
  auto& sp2 = tally.AACountArray[AlignmentTally::kSpecies2];
  sp1[a] = 3;
  sp1[c] = 1;
  sp1[kIndexX] = 1;
  sp1[AlignmentTally::kTotalSlot] = 5;
  sp2[y] = 1;
  sp2[kIndexX] = 2;
  sp2[AlignmentTally::kTotalSlot] = 3;
  tally.TotalArray[a][c] = 40;  // A in sp. 1, C in sp. 2
  tally.TotalArray[c][a] = 60;
  tally.TotalArray[d][kIndexX] = 2;
  tally.TotalArray[kIndexX][d] = 14;
  tally.TotalArray[kIndexX][kIndexX] = 7;
  tally.TotalArray[y][y] = 12;
  const auto lines = Lines(TallyReport(tally));
  ASSERT_EQ(263u, lines.size());
  const struct {
    std::size_t line;
    std::string text;
  } expected[] = {
      {5, " A    0.60000   0.00000"},
      {6, " C    0.20000   0.00000"},
      {24, " Y    0.00000   0.33333"},
      {25, " X    0.20000   0.66667"},
      {27, "total       5         3"},
      {33, "A-->C       40    C-->A       60     4.0071     0.0453102*"},
      {241, "Y-->Y       12    Y-->Y       12       ----     1.0000000"},
      {245, "D-->X        2    X-->D       14       ----     0.0041809**"},
      {263, "X-->X        7    X-->X        7       ----     1.0000000"},
  };
  for (const auto& e : expected) EXPECT_EQ(e.text, lines[e.line - 1]) << "line " << e.line;
}

// G is 2*sum(n*ln(n/expected)), with half the total expected on each side. For 30 against 20 that
// is 2.0136, divided by 1+1/(2*50) = 1.01 to give 1.9936. Rows with a zero count show G undivided:
// 0 against 50 prints 100*ln 2 = 69.3147.
TEST(TallyReportTest, PairRowChoosesTheTestByThePairTotalAndG) {
  const struct {
    int32_t ab;
    int32_t ba;
    std::string tail;  // what follows the 32-character counts part
  } cases[] = {
      {3, 10, "       ----     0.0922852"},                // binomial, no star
      {0, 49, "       ----   3.5527E-015***"},             // 49 sites: still binomial
      {0, 50, "    69.3147   8.3942E-017***"},             // 50 sites: G-test
      {30, 20, "     1.9936     0.1579663"},               // Williams-corrected G
      {0, 327, "   453.3183   1.3677E-100***"},            // G just below 454: the table
      {0, 328, "   454.7046    <1.00E-100***"},            // from 454: the bound
  };
  for (const auto& c : cases) {
    // Rebuilds the 32-character counts part: each count is right-aligned in 9 columns, so 10 gets
    // seven leading spaces.
    const std::string counts = "A-->C" + Repeat(" ", 9 - std::to_string(c.ab).size()) + std::to_string(c.ab) +
                               "    C-->A" + Repeat(" ", 9 - std::to_string(c.ba).size()) + std::to_string(c.ba);
    EXPECT_EQ(counts + c.tail + "\n", PairRow(1, 2, c.ab, c.ba)) << c.ab << " vs " << c.ba;
  }
}

// nextafter towards zero gives the largest double below a level, so each pair of cases straddles
// the limit as tightly as the type allows.
TEST(TallyReportTest, StarsAreStrictlyBelowEachLevel) {
  const struct {
    double p_value;
    const char* stars;
  } cases[] = {
      {1.0, ""},
      {0.05, ""},
      {std::nextafter(0.05, 0.0), "*"},
      {0.01, "*"},
      {std::nextafter(0.01, 0.0), "**"},
      {0.001, "**"},
      {std::nextafter(0.001, 0.0), "***"},
      {0.0, "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stars, Stars(c.p_value)) << c.p_value;
}

// Both forms fill 12 columns, and the scientific one has a three-digit exponent. In fixed form
// 9.9999e-6 would round to 0.0000100, the same text as the limit itself.
TEST(TallyReportTest, ProbabilityIsFixedFromOneHundredThousandthAndScientificBelow) {
  const struct {
    double p_value;
    const char* text;
  } cases[] = {
      {1.0, "   1.0000000"},
      {0.00001, "   0.0000100"},
      {9.9999e-6, " 9.9999E-006"},
      {1.0218522127493173e-100, " 1.0219E-100"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, ProbabilityField(c.p_value)) << c.p_value;
}

// Each cell fits in 32 bits, but their sum is one too large. EXPECT_EXIT runs the call in a child
// process, so the exit doesn't end the test run.
TEST(TallyReportTest, PairTotalBeyondTheLargestCountIsRuntimeError215) {
  AlignmentTally tally;
  tally.TotalArray[1][2] = INT32_MAX;
  tally.TotalArray[2][1] = 1;
  EXPECT_EXIT(TallyReport(tally), testing::ExitedWithCode(215), "");
}

}  // namespace
