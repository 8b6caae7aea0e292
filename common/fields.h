#pragma once
// Field formatting: the text of every number, string and character that the
// programs write to a report, to the matrix file or to the console.
// Every field is right-aligned in its width and never cut.

#include <cstdint>
#include <string>
#include <string_view>

/// A real in the fixed form with `decimals` decimals (capped at 15) when
/// decimals >= 0, or in the scientific form with a three-digit exponent when
/// decimals < 0. NaN gives "Nan", infinities "+Inf"/"-Inf". The sign follows
/// the sign bit, so negative zero prints with a "-".
std::string FormatReal(double value, int32_t width, int32_t decimals);

/// A signed 32-bit integer, right-aligned in `width`.
std::string FormatInteger(int32_t value, int32_t width);

/// A string (or a single character) right-aligned in `width`.
std::string FormatText(std::string_view text, int32_t width);
