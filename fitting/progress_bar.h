#pragma once
// The console progress bar of the search: a heading, a scale of replicate
// numbers, and twenty marks (or one per replicate) as replicates begin.

#include <cstdint>
#include <string>
#include <string_view>

/// The mark a replicate writes, flushed at once so the bar grows live.
inline constexpr std::string_view kProgressMark = "|";

/// The scale line without its line end. Above 19 replicates: quarters of N.
/// Up to 19: one column per replicate, multiples of 5 ending in the column
/// of their mark.
std::string ProgressScaleLine(int16_t NumRandomInitial);

/// An empty line, the title, the scale line, and the 12 blanks that start
/// the bar (no line end: the bar's line stays open).
std::string ProgressHeading(int16_t NumRandomInitial);

/// Whether replicate k (1..N) writes a mark: when N > 1 and
/// round(20 k / N) > round(20 (k - 1) / N), halves rounding up.
bool WritesProgressMark(int16_t k, int16_t NumRandomInitial);
