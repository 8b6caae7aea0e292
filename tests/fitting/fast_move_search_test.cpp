// The search over f(i) on made-up sequences: convex ones, with and without
// noise within the stated bound, and degenerate ones. Whatever it returns
// must be exactly what the rule returns over every value; where it returns
// nothing the caller scans, so that is never wrong, but it must not give up
// where the argument clearly settles the outcome.

#include "fitting/fast_move_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tests/fitting/bits.h"

namespace {

uint64_t Hash(int32_t i) {
  uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// A deterministic value in [-1, 1] for each index.
double Jitter(int32_t i) { return static_cast<double>(Hash(i) >> 11) * 0x1p-52 - 1.0; }

// -1 or 1 for each index: noise always at the bound, so that neighbouring
// differences are off by twice the bound as often as not.
double Extreme(int32_t i) { return (Hash(i) >> 40 & 1) ? 1.0 : -1.0; }

// The jitter added to a shape, and the rounding of the shape's own formula
// (a few operations, each off by u of a magnitude of at most V).
NoiseBound Noise(double amplitude) {
  NoiseBound noise;
  noise.absolute = amplitude;
  noise.relative = 8.0 * kUnitRoundoff;
  return noise;
}

struct Shape {
  const char* what;
  double (*g)(double i, double n);  // convex in i on [0, n]
};

// Curvatures and slopes on both sides of the tolerance per step: flat
// stretches where every point is taken, and steep ones where one is.
const Shape kShapes[] = {
    {"shallow parabola", [](double i, double n) { return 50.0 + 1e-9 * (i - 0.37 * n) * (i - 0.37 * n); }},
    {"steep parabola", [](double i, double n) { return 50.0 + (i - 0.61 * n) * (i - 0.61 * n); }},
    {"shallow V", [](double i, double n) { return 7.0 + 1e-7 * std::fabs(i - 0.5 * n); }},
    {"steep V", [](double i, double n) { return 7.0 + std::fabs(i - 0.2 * n); }},
    {"shallow descent", [](double i, double) { return 1000.0 - 3e-7 * i; }},
    {"steep rise", [](double i, double) { return 1000.0 + 1e-3 * i; }},
    {"constant", [](double, double) { return 12.5; }},
    {"flat bottom", [](double i, double n) { return 3.0 + 1e-4 * std::max(0.0, std::fabs(i - 0.8 * n) - 0.1 * n); }},
    {"softplus", [](double i, double n) { return 100.0 * std::log1p(std::exp(20.0 * i / std::max(n, 1.0) - 10.0)); }},
    // With noise at 4e-8 (below), the rises are just below and just above
    // the tolerance.
    {"rise near the tolerance", [](double i, double) { return 1.0 + 9.4e-7 * i; }},
};

struct Outcome {
  std::optional<RuleOutcome> searched;
  RuleOutcome scanned;
  int64_t evaluations = 0;
};

Outcome SearchAndScan(ConvexGridSearch& search, const GridScores& f, int32_t N, int32_t start, double BigD,
                      const NoiseBound& noise) {
  Outcome outcome;
  const GridScores counted = [&](int32_t i) {
    ++outcome.evaluations;
    return f(i);
  };
  outcome.searched = search.Run(counted, N, start, BigD, noise);
  outcome.scanned = ScanEveryValue(f, N, BigD);
  return outcome;
}

// The search's outcome, when it has one, against the rule's, bit for bit.
void ExpectTheRulesOutcome(const Outcome& outcome, const std::string& where) {
  if (!outcome.searched) return;
  EXPECT_EQ(outcome.searched->last, outcome.scanned.last) << where;
  EXPECT_EQ(Bits(outcome.searched->BigD), Bits(outcome.scanned.BigD)) << where;
}

}  // namespace

// Every shape, grid size, start, noise and BigD: thresholds far below,
// around and far above the values at the start and at the minimum.
TEST(ConvexGridSearchTest, OutcomesAreTheRulesOverEveryValue) {
  const int32_t sizes[] = {0, 1, 2, 9, 100, 3000};
  const double noises[] = {0.0, 1e-10, 4e-8};
  double (*const patterns[])(int32_t) = {Jitter, Extreme};
  const double offsets[] = {0.0, -0.4e-6, -1e-6, -1.6e-6, 0.9e-6, 3e-6, -1e-3, 5.0, -1e9};
  ConvexGridSearch search;
  int64_t runs = 0;
  int64_t decided = 0;
  for (const Shape& shape : kShapes) {
    for (const int32_t N : sizes) {
      for (const double amplitude : noises) {
        for (const auto pattern : patterns) {
          const GridScores f = [&](int32_t i) { return shape.g(i, N) + amplitude * pattern(i); };
          int32_t lowest = 0;
          for (int32_t i = 1; i <= N; ++i)
            if (f(i) < f(lowest)) lowest = i;
          for (const int32_t start : {0, N / 3, lowest, N}) {
            for (const double reference : {f(start), f(lowest)}) {
              for (const double offset : offsets) {
                const Outcome outcome = SearchAndScan(search, f, N, start, reference + offset, Noise(amplitude));
                ExpectTheRulesOutcome(outcome, std::string(shape.what) + " N " + std::to_string(N) + " start " +
                                                   std::to_string(start) + " noise " + std::to_string(amplitude) +
                                                   " offset " + std::to_string(offset));
                ++runs;
                if (outcome.searched) ++decided;
              }
            }
          }
        }
      }
    }
  }
  // Giving up is always safe, but only thresholds within a few noise widths
  // of a value should need it (about one run in ten here).
  EXPECT_GT(decided * 4, runs * 3) << decided << " of " << runs;
}

// BigD + tau within a few ulps of the lowest value, of the value at the
// start, or of a value on either slope: whether a point is taken at all is
// decided by the last bit, and the search must either get it right or give
// up.
TEST(ConvexGridSearchTest, ThresholdsWithinUlpsOfAValue) {
  const int32_t N = 400;
  ConvexGridSearch search;
  for (const Shape& shape : kShapes) {
    for (const double amplitude : {0.0, 2e-8}) {
      const GridScores f = [&](int32_t i) { return shape.g(i, N) + amplitude * Jitter(i); };
      int32_t lowest = 0;
      for (int32_t i = 1; i <= N; ++i)
        if (f(i) < f(lowest)) lowest = i;
      for (const int32_t target : {lowest, 0, N / 4, N / 2, N}) {
        double BigD = f(target) - kTau;
        for (int ulps = 0; ulps < 3; ++ulps) BigD = std::nextafter(BigD, -1e300);
        for (int step = 0; step < 7; ++step, BigD = std::nextafter(BigD, 1e300)) {
          for (const int32_t start : {lowest, target}) {
            ExpectTheRulesOutcome(
                SearchAndScan(search, f, N, start, BigD, Noise(amplitude)),
                std::string(shape.what) + " target " + std::to_string(target) + " step " + std::to_string(step));
          }
        }
      }
    }
  }
}

// The point of the search: a few dozen values of a large grid settle a
// move, both where little is taken and where everything is.
TEST(ConvexGridSearchTest, SettlesLargeGridsFromFewValues) {
  const int32_t N = 30000;
  const struct {
    const char* what;
    double (*g)(double i, double n);
    int32_t start;
    int32_t last;  // what the rule takes last from BigD = g(start)
  } cases[] = {
      {"steep minimum at the start", [](double i, double) { return 1.0 + 1e-3 * (i - 12345.0) * (i - 12345.0); }, 12345,
       12345},
      {"from the top of a long shallow descent", [](double i, double) { return 500.0 - 1e-8 * i; }, 0, 30000},
      {"minimum far from the start", [](double i, double) { return 1.0 + 1e-3 * (i - 20000.0) * (i - 20000.0); }, 100,
       20000},
  };
  ConvexGridSearch search;
  for (const auto& c : cases) {
    const GridScores f = [&](int32_t i) { return c.g(i, N) + 1e-9 * Jitter(i); };
    const Outcome outcome = SearchAndScan(search, f, N, c.start, f(c.start), Noise(1e-9));
    ASSERT_TRUE(outcome.searched) << c.what;
    EXPECT_EQ(outcome.searched->last, c.last) << c.what;
    ExpectTheRulesOutcome(outcome, c.what);
    EXPECT_LT(outcome.evaluations, 200) << c.what;
  }
}

// No value of a move is ever below the threshold: the search proves it
// from the probes around the minimum and leaves BigD as it was.
TEST(ConvexGridSearchTest, ProvesThatNothingIsTaken) {
  const int32_t N = 5000;
  const GridScores f = [](int32_t i) { return 40.0 + 1e-6 * (i - 3210.0) * (i - 3210.0) / 100.0; };
  ConvexGridSearch search;
  for (const double below : {1e-3, 1.0}) {
    const double BigD = 40.0 - below;
    const Outcome outcome = SearchAndScan(search, f, N, 0, BigD, Noise(1e-10));
    ASSERT_TRUE(outcome.searched) << below;
    EXPECT_EQ(outcome.searched->last, -1) << below;
    EXPECT_EQ(Bits(outcome.searched->BigD), Bits(BigD)) << below;
    EXPECT_LT(outcome.evaluations, 100) << below;
  }
}

// Infinities and NaNs break the argument (and compare in their own way):
// the search gives up wherever it meets one.
TEST(ConvexGridSearchTest, GivesUpOnNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double special;
    bool everywhere;
  } cases[] = {{"infinite everywhere", inf, true},
               {"NaN everywhere", nan, true},
               {"NaN at the start", nan, false},
               {"infinite at the start", inf, false}};
  ConvexGridSearch search;
  for (const auto& c : cases) {
    const int32_t start = 50;
    const GridScores f = [&](int32_t i) { return (c.everywhere || i == start) ? c.special : 1.0 + 1e-4 * i * i; };
    EXPECT_FALSE(search.Run(f, 100, start, 1.0 + 1e-4 * start * start, Noise(1e-10))) << c.what;
  }
}
