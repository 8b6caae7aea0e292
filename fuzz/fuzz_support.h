#pragma once
// What the fuzz targets share: the run-time error seen as an exception (see
// failure_for_fuzzing.cpp), and a plain reference reading of whole numbers
// to check the programs' own reading against.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

/// Thrown where a program would print its run-time error and exit.
struct RuntimeErrorRaised {
  int code;
};

/// Stops the fuzzer with a readable message when a property does not hold.
#define FUZZ_CHECK(condition, ...)                                          \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "property failed: %s\n  ", #condition);          \
      std::fprintf(stderr, __VA_ARGS__);                                    \
      std::fprintf(stderr, "\n");                                           \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace fuzz {

/// The whole number a word denotes, worked out independently of the
/// program's reader: an optional sign, an optional base prefix ("$" or
/// "0x"/"0X" hexadecimal, "&" octal, "%" binary), then digits of that base
/// and nothing else, within the signed 32-bit range.
inline std::optional<int32_t> ReferenceWholeNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word = word.substr(1);
  }
  int base = 10;
  if (word.starts_with("$")) base = 16, word = word.substr(1);
  else if (word.starts_with("0x") || word.starts_with("0X")) base = 16, word = word.substr(2);
  else if (word.starts_with("&")) base = 8, word = word.substr(1);
  else if (word.starts_with("%")) base = 2, word = word.substr(1);
  // from_chars on an unsigned type takes no sign of its own, so a second
  // sign or a prefix behind the first is refused as it should be.
  if (word.empty() || word[0] == '+' || word[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), magnitude, base);
  if (end != word.data() + word.size()) return std::nullopt;  // a stray character, or out of uint64 range
  if (error != std::errc()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (magnitude > limit) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

}  // namespace fuzz
