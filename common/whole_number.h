#pragma once
// Whole numbers as the programs read them, at the console and in the matrix
// file: decimal with an optional sign, or "$"/"0x" hexadecimal, "&" octal,
// "%" binary, within the signed 32-bit range.

#include <cstdint>
#include <optional>
#include <string_view>

/// The number a whole word denotes, or nothing when the word is not such a
/// number (trailing characters, no digits, out of range).
std::optional<int32_t> ParseWholeNumber(std::string_view word);
