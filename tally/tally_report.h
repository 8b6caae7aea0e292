#pragma once
// The tally report: the amino-acid composition of both species, then for
// every pair of amino acids the substitutions in each direction and the test
// of their asymmetry.

#include <cstdint>
#include <string>

#include "tally/alignment_tally.h"

/// The whole report, 263 lines, each ended by a line feed. A species without
/// any counted symbol shows 0.00000 for every composition share.
/// A pair total beyond the 32-bit range ends the program with run-time error 215.
std::string TallyReport(const AlignmentTally& tally);

/// One row of the pair table, with its line feed: `total_ab` sites changed
/// from `first` in sp. 1 to `second` in sp. 2, `total_ba` the other way.
/// Below 50 sites in all the exact binomial test decides, from 50 the G-test;
/// a G of 454 or more prints the bound 1.00E-100 instead of a probability.
std::string PairRow(int16_t first, int16_t second, int32_t total_ab, int32_t total_ba);

/// The probability column of a pair row: fixed with 7 decimals from 0.00001,
/// scientific below.
std::string ProbabilityField(double p_value);

/// The significance stars of a probability: "*" below 0.05, "**" below 0.01,
/// "***" below 0.001, none otherwise.
std::string Stars(double p_value);
