#include "fitting/fast_move_noise.h"

#include <algorithm>
#include <cmath>

namespace {

// Every error bound below is taken this many times over.
constexpr double kSafety = 8.0;

// Index differences near the end of the range of exp (about 709.78), where
// E and its logarithm stop behaving as the bounds below assume.
constexpr double kLargestDifference = 700.0;

// The grid. A computed value MinTAI + step * i rounds the product and the
// sum once each, so it misses the even grid by at most 2 u L, L the largest
// magnitude involved; counted here as 8 u L, four times over.
constexpr double kGridValueUlps = 8.0;
// A step is the difference of two such values, so it departs from `step`
// by two value errors, and the ratio of two steps from 1 by four of them
// over the step.
constexpr double kValueErrorsPerStepRatio = 4.0;
// Still something for a grid whose values happen to be exact.
constexpr double kSmallestSpacing = 1e-15;
// More uneven steps than this leave the chord-slope argument nothing to
// work with.
constexpr double kLargestSpacing = 1e-6;

// The summation. Adding n addends in turn is off by at most gamma_n times
// the sum of their magnitudes, gamma_n = n u / (1 - n u), which is below
// 1.01 n u while n u < 0.0099. One addition is counted to spare.
constexpr double kSumGrowth = 1.01;

// The addends with x, in units of u per unit of the count that multiplies
// an addend (the counts are summed over both visits of each pair, and each
// visit has both directions' terms p ln(p / E), E = e / (1 + e), e = exp(d)):
// - roundings that do not grow with d: exp, 1 + e, the divisions E and
//   p / E, the logarithm and the products, with p |ln p| <= 1 / e;
constexpr double kFixedUlps = 40.0;
// - per unit of |d|: d = tb - ta is off by up to u |d|, which exp turns
//   into a relative error of e, and so into an error of ln E, of that size;
//   and |ln E| itself grows like |d|, so every rounding of the logarithm
//   and after it grows with it;
constexpr double kUlpsPerUnitDifference = 12.0;
// - per unit of ln(count + 1): for the smallest proportions, one in the
//   count, ln p is as large as ln(count).
constexpr double kUlpsPerLogCount = 10.0;

// The search spends a few noise widths of the tolerance at each step it
// certifies (at most about seven in one inequality); with the noise far
// below, a real rise of the D-score still shows.
constexpr double kToleranceOverNoise = 16.0;

}  // namespace

std::optional<NoiseBound> MoveNoiseBound(const SweepGrid& grid, const MovedAddends& moved, double BigD) {
  const int32_t N = grid.NumDivisions;
  if (N < 1 || !std::isfinite(BigD)) return std::nullopt;
  const double first = grid.Value(0);
  const double last = grid.Value(N);
  const double step = grid.TAIRange / N;
  if (!std::isfinite(first) || !std::isfinite(last) || !(step > 0.0) || !(first < last)) return std::nullopt;

  double widest = 0.0;
  if (moved.partners > 0)
    widest = std::max({std::fabs(moved.lowest_partner - first), std::fabs(moved.highest_partner - first),
                       std::fabs(moved.lowest_partner - last), std::fabs(moved.highest_partner - last)});
  if (!(widest < kLargestDifference)) return std::nullopt;

  NoiseBound noise;
  const double largest = std::max({std::fabs(first), std::fabs(last), std::fabs(grid.TAIRange)}) + 1.0;
  noise.spacing = kValueErrorsPerStepRatio * (kGridValueUlps * kUnitRoundoff * largest) / step + kSmallestSpacing;
  if (!(noise.spacing < kLargestSpacing)) return std::nullopt;

  noise.negative_parts = moved.negative_parts;
  noise.relative = kSafety * kSumGrowth * (moved.additions + 1) * kUnitRoundoff;
  noise.absolute = kSafety * kUnitRoundoff *
                       ((kFixedUlps + kUlpsPerUnitDifference * widest) * moved.weight +
                        kUlpsPerLogCount * moved.weight_log) +
                   noise.relative * 2.0 * noise.negative_parts;
  if (!(kToleranceOverNoise * noise.At(noise.Magnitude(std::fabs(BigD))) < kDScoreTolerance)) return std::nullopt;
  return noise;
}
