/*
 * Checks the text of the substitution matrix made from a tally: its fixed shape, which species
 * gives the rows, and how wide counts are kept apart. Each test fills a tally by hand, splits the
 * text into lines and compares them whole, since column positions matter as much as numbers.
 */
#include "tally/matrix_file.h"

#include <gtest/gtest.h>

#include "common/alphabet.h"

#include "tests/text_lines.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_text::Lines;
using test_text::Repeat;

const std::string kZero = "     0";

TEST(MatrixFileTest, EmptyInputGivesTwentyTwoLinesOfZeros) {
  const std::string text = MatrixFileText(AlignmentTally{});
  ASSERT_EQ('\n', text.back());
  const auto lines = Lines(text);
  ASSERT_EQ(22u, lines.size());
  EXPECT_EQ("           amino acid in sp. 2", lines[0]);
  EXPECT_EQ("sp. 1      A     C     D     E     F     G     H     I     K     L"
            "     M     N     P     Q     R     S     T     V     W     Y",
            lines[1]);
  EXPECT_EQ("     A" + Repeat(kZero, kNumAminoAcids), lines[2]);
  EXPECT_EQ("     Y" + Repeat(kZero, kNumAminoAcids), lines[21]);
  // The first heading line has a width of its own and is skipped. The others are a label of 6
  // columns and 20 fields of 6, 126 in all.
  for (std::size_t line = 1; line < lines.size(); ++line) EXPECT_EQ(126u, lines[line].size()) << line + 1;
}

// The X counts 5, 9 and 4 must appear nowhere, and the 7 must not turn up in row C, which would
// mean swapped species.
TEST(MatrixFileTest, RowsAreSpeciesOneColumnsSpeciesTwoAndXIsLeftOut) {
  AlignmentTally tally;
  const int16_t a = LetterToNumber('A'), c = LetterToNumber('C'), y = LetterToNumber('Y');
  tally.TotalArray[a][c] = 7;  // A in sp. 1, C in sp. 2
  tally.TotalArray[y][y] = 3;  // conserved Y
  tally.TotalArray[a][kIndexX] = 5;
  tally.TotalArray[kIndexX][a] = 9;
  tally.TotalArray[kIndexX][kIndexX] = 4;
  const auto lines = Lines(MatrixFileText(tally));
  ASSERT_EQ(22u, lines.size());
  EXPECT_EQ("     A" + kZero + "     7" + Repeat(kZero, 18), lines[2]);
  EXPECT_EQ("     C" + Repeat(kZero, kNumAminoAcids), lines[3]);
  EXPECT_EQ("     Y" + Repeat(kZero, kNumAminoAcids - 1) + "     3", lines[21]);
}

TEST(MatrixFileTest, CountsTooWideForTheirFieldKeepABlankBeforeThem) {
  AlignmentTally tally;
  // 99999 still leaves a blank in its 6 columns, while 100000 fills them and needs one added.
  const int32_t row[kNumAminoAcids] = {100000, 99999, 100000, 1234567, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2147483647};
  for (int j = 0; j < kNumAminoAcids; ++j) tally.TotalArray[1][j + 1] = row[j];
  const auto lines = Lines(MatrixFileText(tally));
  EXPECT_EQ("     A 100000 99999 100000 1234567     0     5" + Repeat(kZero, 13) + " 2147483647", lines[2]);

  // The fitting program reads the label's six characters, then blank-separated counts.
  std::istringstream counts(lines[2].substr(6));
  for (int j = 0; j < kNumAminoAcids; ++j) {
    // Stays -1 if the line runs out of counts, so a missing one cannot pass as 0.
    int64_t count = -1;
    counts >> count;
    EXPECT_EQ(row[j], count) << "column " << j + 1;
  }
}

}  // namespace
