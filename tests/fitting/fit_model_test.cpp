// The expected proportions and the D-score of the fit model.

#include "fitting/fit_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitting/matrix_intake.h"

namespace {

// With all indices equal every expected proportion between two amino acids is 0.5, so a test only
// has to shift the one index it is about.
AminoAcidTable EqualIndices() {
  AminoAcidTable TAI{};
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = 5.0;
  return TAI;
}

AminoAcidOrder NumberOrder() {
  AminoAcidOrder order{};
  for (int16_t a = 1; a <= kNumAminoAcids; ++a) order[a] = a;
  return order;
}

// Derives the proportions from the same counts, so the two tables cannot disagree.
ObservedTables Observed(const CountTable& NAB) { return {NAB, ObservedProportions(NAB)}; }

}  // namespace

TEST(FitModelTest, ExpectedProportionOfEachDirection) {
  const struct {
    double ta, tb, expected;
  } cases[] = {
      {5.0, 5.0, 0.5},
      {-3.25, -3.25, 0.5},
      {0.0, std::log(3.0), 0.75},
      {std::log(3.0), 0.0, 0.25},
      {0.0, 800.0, 1.0},  // exp overflows: the limit
      {800.0, 0.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(ExpectedProportion(c.ta, c.tb), c.expected, 1e-15) << c.ta << " " << c.tb;
  // The two directions of a pair must share out the whole, even at 800, where exp overflows.
  for (double d : {0.1, 1.7, 25.0, 800.0})
    EXPECT_NEAR(ExpectedProportion(0.0, d) + ExpectedProportion(d, 0.0), 1.0, 1e-15) << d;
}

TEST(FitModelTest, ExpectedTableHasAZeroDiagonal) {
  AminoAcidTable TAI = EqualIndices();
  TAI[3] = 6.0;
  PairTable BigPAB{};
  FillExpectedTable(TAI, BigPAB);
  for (int a = 1; a <= kNumAminoAcids; ++a) EXPECT_EQ(BigPAB[a][a], 0.0);
  EXPECT_EQ(BigPAB[1][2], 0.5);
  EXPECT_EQ(BigPAB[1][3], ExpectedProportion(5.0, 6.0));
  EXPECT_GT(BigPAB[1][3], 0.5);
}

// Worked for 3/1 at equal indices: 2 x 4 x (0.75 ln(0.75/0.5) + 0.25 ln(0.25/0.5)) = 1.0465. In
// 2/0 the empty direction adds nothing, leaving 2 x 2 x ln 2. With a difference of ln 3 the
// expected 0.75 equals the observed, hence 0.
TEST(FitModelTest, DScoreOfSinglePairs) {
  // Each unordered pair is visited twice; the D-score is twice the pair's
  // contribution at one visit.
  const struct {
    int32_t forward, backward;
    double difference_of_indices;  // t(b) - t(a)
    double expected;
  } cases[] = {
      {3, 1, 0.0, 1.0464963},
      {2, 0, 0.0, 2.7725887},
      {0, 2, 0.0, 2.7725887},
      {3, 1, std::log(3.0), 0.0},
      {0, 0, 1.5, 0.0},
  };
  for (const auto& c : cases) {
    CountTable NAB{};
    NAB[4][9] = c.forward;
    NAB[9][4] = c.backward;
    AminoAcidTable TAI = EqualIndices();
    TAI[9] += c.difference_of_indices;
    EXPECT_NEAR(DScoreOf(Observed(NAB), TAI, NumberOrder()), c.expected, 5e-8) << c.forward << "/" << c.backward;
  }
}

TEST(FitModelTest, AllZeroCountsGiveZeroWhateverTheIndices) {
  AminoAcidTable TAI{};
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = 0.37 * a * a - 20.0;
  // Exact equality: pairs without counts must add nothing at all, not a rounding residue or a NaN
  // from 0/0.
  EXPECT_EQ(DScoreOf(Observed(CountTable{}), TAI, NumberOrder()), 0.0);
}

// Each count is the largest a signed 32-bit integer holds, so the pair's total of 4294967294 has
// to be formed in a wider type.
TEST(FitModelTest, PairTotalsBeyondThirtyTwoBitsDoNotOverflow) {
  CountTable NAB{};
  NAB[1][2] = 2147483647;
  NAB[2][1] = 2147483647;
  AminoAcidTable TAI = EqualIndices();
  TAI[2] += 1.0;
  // 2 visits x N (0.5 ln(0.5/E) + 0.5 ln(0.5/(1-E))), E = e/(1+e).
  const double E = std::exp(1.0) / (1.0 + std::exp(1.0));
  const double expected = 2.0 * 4294967294.0 * (0.5 * std::log(0.5 / E) + 0.5 * std::log(0.5 / (1.0 - E)));
  // The tolerance is relative because the score is about 1.03e9, which makes it roughly 0.001.
  EXPECT_NEAR(DScoreOf(Observed(NAB), TAI, NumberOrder()), expected, expected * 1e-12);
}
