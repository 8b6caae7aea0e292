#include "tally/asymmetry_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct CountsCase {
  int32_t x;
  int32_t y;
  double expected;
};

TEST(AsymmetryTestsTest, BinomialIsTwiceTheLowerTailWhicheverCountComesFirst) {
  const CountsCase cases[] = {
      {5, 5, 1.0},            // equal counts: exactly 1, not a sum near 1
      {0, 0, 1.0},            //
      {0, 6, 0.03125},        // one count 0: 2 x 0.5^6
      {3, 10, 0.09228515625}, // 2 x (1 + 13 + 78 + 286) / 2^13
      {1, 12, 0.00341796875}, // 2 x (1 + 13) / 2^13
      {0, 49, 2 * std::pow(0.5, 49)},
      {2, 14, 274.0 / 65536},  // 2 x (1 + 16 + 120) / 2^16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " vs " << c.y);
    EXPECT_NEAR(c.expected, Binomial(c.x, c.y), c.expected * 1e-12);
    EXPECT_EQ(Binomial(c.x, c.y), Binomial(c.y, c.x));
  }
  EXPECT_EQ(1.0, Binomial(5, 5));
  EXPECT_EQ(1.0, Binomial(0, 0));
}

TEST(AsymmetryTestsTest, BinomialOfCountsDifferingByOneIsOne) {
  for (int32_t x = 0; x < 24; ++x) EXPECT_NEAR(1.0, Binomial(x, x + 1), 1e-12) << x;
}

TEST(AsymmetryTestsTest, BinomialRunsItsSixteenBitCountersUpToTheLargestTotal) {
  // The product n (n-1) ... runs up to n = 32767 itself; a 16-bit counter
  // that stepped past it would wrap round and the loop would never end.
  // 0.5^32767 underflows, so the answer is 0.
  EXPECT_EQ(0.0, Binomial(1, 32766));
  EXPECT_TRUE(std::isnan(Binomial(1, 32767)));
}

TEST(AsymmetryTestsTest, GTestIsWilliamsCorrectedOnlyWhenBothCountsArePositive) {
  const CountsCase cases[] = {
      {25, 25, 0.0},
      {0, 0, 0.0},
      {30, 20, 1.9936152},  // 2.0135514 / (1 + 1 / 100)
      {20, 30, 1.9936152},
      {0, 50, 69.3147181},  // 100 ln 2, uncorrected
      {50, 0, 69.3147181},
      {40, 60, 4.0070674},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.expected, GTest(c.x, c.y), 5e-8) << c.x << " vs " << c.y;
}

TEST(AsymmetryTestsTest, ChiProbInterpolatesTheLogarithmOfTheTabulatedTail) {
  const struct {
    double chi_square;
    double expected;
    double tolerance;
  } cases[] = {
      {0.0, 1.0, 0.0},
      {1.0, 0.3173108, 5e-8},  // the table's value at 1, a little off the exact 0.3173105
      {0.05, 0.8670811, 5e-8}, // halfway between 1 and Q(0.1) in ln Q: above the exact 0.8230633
      {3.841, 0.0500149, 5e-8},
      {4.0070674, 0.0453102, 5e-8},
      {10.0, std::exp(-6.459612403), 0.0},
      {10.5, 0.0011943, 5e-8},
      {100.0, std::exp(-52.53813797), 0.0},
      {105, 1.2220e-24, 5e-29},
      {453.9, 1.0219e-100, 5e-105},
      {500, std::exp(-253.3350855), 0.0},  // the last entry, no neighbour needed
  };
  for (const auto& c : cases) EXPECT_NEAR(c.expected, ChiProb(c.chi_square), c.tolerance) << c.chi_square;
}

TEST(AsymmetryTestsTest, ChiProbOutsideTheTable) {
  EXPECT_EQ(1.0, ChiProb(-0.5));
  // Beyond 500 the last segment goes on: continuous at 500, then falling.
  EXPECT_NEAR(ChiProb(500), ChiProb(std::nextafter(500.0, 1000.0)), 1e-120);
  EXPECT_LT(ChiProb(510), ChiProb(500));
  EXPECT_GT(ChiProb(510), 0.0);
  EXPECT_EQ(0.0, ChiProb(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(std::isnan(ChiProb(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
