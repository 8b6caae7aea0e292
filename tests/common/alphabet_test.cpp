/*
 * Checks the mapping between residue characters and their one-based indices in both directions,
 * and the fallbacks on each side: kIndexOther for other characters, "?" for other indices.
 */
#include "common/alphabet.h"

#include <gtest/gtest.h>

TEST(AlphabetTest, LettersMapToTheirIndicesAndBack) {
  const std::string symbols = "ACDEFGHIKLMNPQRSTVWYX-";
  for (int16_t index = 1; index <= kIndexGap; ++index) {
    EXPECT_EQ(LetterToNumber(symbols[index - 1]), index) << symbols[index - 1];
    EXPECT_EQ(NumberToLetter(index), std::string(1, symbols[index - 1]));
  }
  // Y before X: X stands behind the twenty amino acids.
  EXPECT_EQ(LetterToNumber('Y'), 20);
  EXPECT_EQ(LetterToNumber('X'), 21);
  EXPECT_EQ(kNumAminoAcids, LetterToNumber('Y'));
  EXPECT_EQ(kIndexX, LetterToNumber('X'));
}

TEST(AlphabetTest, EveryOtherCharacterIsOther) {
  const std::string symbols = "ACDEFGHIKLMNPQRSTVWYX-";
  // The counter is an int because a char cannot reach 256. Where char is signed, codes from 128 on
  // become negative, so the lookup has to cope with negative characters.
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    // find does not match the terminating NUL, so code 0 is checked too.
    if (symbols.find(c) != std::string::npos) continue;
    EXPECT_EQ(LetterToNumber(c), kIndexOther) << "code " << code;
  }
  for (char c : std::string("axyBJOUZ0 \t\r\n*.>?")) EXPECT_EQ(LetterToNumber(c), kIndexOther) << c;
}

TEST(AlphabetTest, IndicesOutsideTheAlphabetPrintAsQuestionMark) {
  for (int16_t index : {0, 23, -1, 24, 32767, -32768}) EXPECT_EQ(NumberToLetter(index), "?") << index;
}
