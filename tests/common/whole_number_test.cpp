/*
 * Checks ParseWholeNumber by whole words: decimal, prefixed and signed forms up to both 32-bit
 * limits, and the words it must refuse with an empty optional.
 */
#include "common/whole_number.h"

#include <gtest/gtest.h>

// The prefixes set the base: "$1F" is 16 + 15 = 31, "&17" is 8 + 7 = 15 and "%101" is 4 + 1 = 5.
TEST(WholeNumberTest, AcceptedWords) {
  const struct {
    const char* word;
    int32_t value;
  } cases[] = {
      {"12", 12},       {"+12", 12},         {"-5", -5},           {"0", 0},
      {"007", 7},       {"$1F", 31},         {"0x1f", 31},         {"0X1F", 31},
      {"&17", 15},      {"%101", 5},         {"-$10", -16},        {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},            {"$7FFFFFFF", 2147483647},
  };
  for (const auto& c : cases) {
    std::optional<int32_t> value = ParseWholeNumber(c.word);
    // ASSERT leaves the test on an empty optional, which must not be dereferenced below.
    ASSERT_TRUE(value.has_value()) << c.word;
    EXPECT_EQ(*value, c.value) << c.word;
  }
}

TEST(WholeNumberTest, RefusedWords) {
  for (const char* word : {"", "12x", "ten", "2.5", "2147483648", "-2147483649", "99999999999", "+", "-", "$",
                           "0x", "&8", "%2", "$G", "1e3", "--1", "+-1"})
    EXPECT_FALSE(ParseWholeNumber(word).has_value()) << word;
}
