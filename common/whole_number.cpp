/*
 * Reads a word in one pass: sign, then base prefix, then digits. The sign has to come first, so
 * "-$1F" gives -31 while "$-1F" is refused at the '-'.
 */
#include "common/whole_number.h"

std::optional<int32_t> ParseWholeNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  int base = 10;
  if (!word.empty() && word.front() == '$') {
    base = 16;
    word.remove_prefix(1);
  } else if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (!word.empty() && word.front() == '&') {
    base = 8;
    word.remove_prefix(1);
  } else if (!word.empty() && word.front() == '%') {
    base = 2;
    word.remove_prefix(1);
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", ends here.
  if (word.empty()) return std::nullopt;

  // Accumulate the magnitude in 64 bits; anything beyond 2^31 is out of range
  // for either sign, so stop as soon as it is passed.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (char c : word) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Letters and high digits are refused by value, so "&8" fails because 8 is not below base 8.
    if (digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  // 2^31 fits only as a negative: "-2147483648" has returned above, "2147483648" is refused.
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<int32_t>(magnitude);
}
