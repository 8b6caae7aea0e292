// Reading the substitution matrix file and forming the observed proportions.

#include "fitting/matrix_intake.h"

#include <gtest/gtest.h>

#include "common/alphabet.h"
#include "common/fields.h"
#include "tests/fitting/death_report.h"

namespace {

// A matrix file in the writer's layout, with `line_end` after every line.
std::string MatrixFile(const CountTable& NAB, const std::string& line_end = "\n") {
  std::string text = "           amino acid in sp. 2" + line_end + "sp. 1 ";
  for (int16_t b = 1; b <= kNumAminoAcids; ++b) text += FormatText(NumberToLetter(b), 6);
  text += line_end;
  for (int16_t a = 1; a <= kNumAminoAcids; ++a) {
    text += FormatText(NumberToLetter(a), 6);
    for (int b = 1; b <= kNumAminoAcids; ++b) text += FormatInteger(NAB[a][b], 6);
    text += line_end;
  }
  return text;
}

CountTable DistinctCounts() {
  CountTable NAB{};
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) NAB[a][b] = 100 * a + b;
  return NAB;
}

// Heading lines and 20 rows of the given text each.
std::string RowsOf(const std::string& row) {
  std::string text = "h1\nh2\n";
  for (int a = 1; a <= kNumAminoAcids; ++a) text += row;
  return text;
}

const std::string kTwentyOnes = "     A     1     1     1     1     1     1     1     1     1     1"
                                "     1     1     1     1     1     1     1     1     1     1";

}  // namespace

TEST(MatrixIntakeTest, WriterLayoutReadsBackExactlyWhateverTheLineEnds) {
  const CountTable NAB = DistinctCounts();
  for (const char* line_end : {"\n", "\r\n", "\r"}) EXPECT_EQ(ReadCounts(MatrixFile(NAB, line_end)), NAB) << line_end;
}

TEST(MatrixIntakeTest, LabelsAndHeadingsAreNeverLookedAt) {
  const CountTable NAB = DistinctCounts();
  std::string file = "x y z\n!!!\n";
  for (int a = 1; a <= kNumAminoAcids; ++a) {
    file += "Q?? #9";
    for (int b = 1; b <= kNumAminoAcids; ++b) file += " " + std::to_string(NAB[a][b]);
    file += "\n";
  }
  EXPECT_EQ(ReadCounts(file), NAB);
}

TEST(MatrixIntakeTest, TokensAreWholeNumbersSeparatedByBlanksTabsOrLineEnds) {
  // Counts may straddle lines: reading runs on across line ends until 20
  // counts are read; the rest of the line of the 20th is skipped.
  std::string row = "label:1\t2 3\n+4 $A 0x0B &14 %1111 16 17 18 19 20 21 22 23 24 25 26 27 28 29 99 99\n";
  const int32_t expected[kNumAminoAcids + 1] = {0,  1,  2,  3,  4,  10, 11, 12, 15, 16, 17,
                                                18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
  const CountTable NAB = ReadCounts(RowsOf(row));
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) ASSERT_EQ(NAB[a][b], expected[b]) << a << "," << b;
}

TEST(MatrixIntakeTest, ALineEndInsideTheLabelCountsAsOneCharacter) {
  // "A", then CR LF as one character, then "1234" complete the six.
  std::string row = "A\r\n1234" + kTwentyOnes.substr(6) + "\r\n";
  const CountTable NAB = ReadCounts(RowsOf(row));
  EXPECT_EQ(NAB[20][1], 1);
  EXPECT_EQ(NAB[20][20], 1);
}

TEST(MatrixIntakeTest, CountsBeyondTheTwentiethAreSkippedWithTheLine) {
  const CountTable NAB = ReadCounts(RowsOf(kTwentyOnes + "     7     8 junk\n"));
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) ASSERT_EQ(NAB[a][b], 1);
}

TEST(MatrixIntakeTest, AFileThatEndsEarlyReadsTheMissingCountsAsZero) {
  const struct {
    std::string content;
    int last_row, last_column;  // the last count present; all are 1
  } cases[] = {
      {"", 0, 20},
      {"only one heading line", 0, 20},
      {"h1\nh2\n" + kTwentyOnes + "\n" + kTwentyOnes.substr(0, 6 + 6 * 5), 2, 5},
      {"h1\nh2\n" + kTwentyOnes + "\n" + kTwentyOnes.substr(0, 4), 1, 20},
      {RowsOf(kTwentyOnes + "\n").substr(0, RowsOf(kTwentyOnes + "\n").size() - 1), 20, 20},
  };
  for (const auto& c : cases) {
    const CountTable NAB = ReadCounts(c.content);
    for (int a = 1; a <= kNumAminoAcids; ++a) {
      for (int b = 1; b <= kNumAminoAcids; ++b) {
        const bool present = a < c.last_row || (a == c.last_row && b <= c.last_column);
        ASSERT_EQ(NAB[a][b], present ? 1 : 0) << c.content << " at " << a << "," << b;
      }
    }
  }
}

TEST(MatrixIntakeTest, CountsAboveTheSixteenBitRangeAreKeptWhole) {
  CountTable NAB{};
  NAB[1][1] = 2147483647;  // first in its row: stands apart from the label
  NAB[2][3] = 40000;
  NAB[3][2] = 32768;
  NAB[4][5] = 99999;
  EXPECT_EQ(ReadCounts(MatrixFile(NAB)), NAB);

  // Wider counts as the tally program writes them: set apart by one blank,
  // on the diagonal of a whole proteome and in the last row too.
  std::string file = MatrixFile(NAB);
  const std::string wide = " 1234567";
  file.replace(file.size() - 1 - 6, 6, wide);   // Y->Y, last count of the last row
  NAB[20][20] = 1234567;
  EXPECT_EQ(ReadCounts(file), NAB);
}

TEST(MatrixIntakeTest, UnreadableOrNegativeCountsAreRuntimeError106) {
  const struct {
    std::string content;
    const char* message;
  } cases[] = {
      {RowsOf(kTwentyOnes.substr(0, kTwentyOnes.size() - 6) + "   12a\n"), "not a whole number"},
      {RowsOf(kTwentyOnes.substr(0, kTwentyOnes.size() - 6) + " 2147483648\n"), "not a whole number"},
      // A short row runs on into the label of the next row.
      {"h1\nh2\n" + kTwentyOnes.substr(0, kTwentyOnes.size() - 6) + "\n" + RowsOf(kTwentyOnes + "\n").substr(6),
       "not a whole number"},
      {RowsOf(kTwentyOnes.substr(0, kTwentyOnes.size() - 6) + "    -1\n"), "a count is negative"},
      // The writer runs a count of six digits into the one before it; in the
      // last row that would otherwise be read as one count and a missing 0.
      {RowsOf(kTwentyOnes + "\n").substr(0, RowsOf(kTwentyOnes + "\n").size() - 7) + "123456\n",
       "two counts run together"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT((ReportOnStderr(), ReadCounts(c.content)), testing::ExitedWithCode(106), c.message) << c.content;
}

TEST(MatrixIntakeTest, ObservedProportionsOfEachDirection) {
  CountTable NAB{};
  NAB[1][2] = 3, NAB[2][1] = 1;                  // both ways
  NAB[3][4] = 2;                                 // one way only
  NAB[5][5] = 9;                                 // the diagonal
  NAB[6][7] = 2147483647, NAB[7][6] = 2147483647;  // a sum beyond 32 bits
  const PairTable PAB = ObservedProportions(NAB);
  EXPECT_EQ(PAB[1][2], 0.75);
  EXPECT_EQ(PAB[2][1], 0.25);
  EXPECT_EQ(PAB[3][4], 1.0);
  EXPECT_EQ(PAB[4][3], 0.0);
  EXPECT_EQ(PAB[8][9], 0.0);
  EXPECT_EQ(PAB[5][5], 0.5);
  EXPECT_EQ(PAB[6][7], 0.5);
}
