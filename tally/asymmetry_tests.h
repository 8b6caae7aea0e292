#pragma once
// The tests of one amino-acid pair for asymmetric substitution: are the
// sites that changed a -> b as frequent as those that changed b -> a?
// An exact binomial test for small pairs, a G-test against 1:1 for large ones.
// All functions are pure.

#include <cstdint>

/// The G statistic (log-likelihood ratio) of the counts `x` and `y` against a
/// 1:1 expectation, with Williams' correction when both counts are positive.
/// Counts are never negative. Symmetric in its arguments; 0 for equal counts.
double GTest(int32_t x, int32_t y);

/// The upper-tail probability of a chi-square value with one degree of
/// freedom, interpolated in a fixed table of ln Q on the range 0..500.
/// Outside that range: below 0 gives 1.0; above 500 continues the last
/// table segment (so the result keeps falling towards 0); NaN gives NaN.
double ChiProb(double x);

/// The two-tailed exact binomial probability of the counts `x` and `y` under
/// a success probability of 1/2: twice the lower tail, exactly 1.0 for equal
/// counts. Defined for x + y up to 32767 (its counters are 16-bit); NaN beyond.
double Binomial(int32_t x, int32_t y);

/// `x` to the power `y`, as exp(y ln x); `x` must be positive.
double RaiseTo(double x, double y);
