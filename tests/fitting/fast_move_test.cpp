// The fast grid move against the literal one: D-scores bit for bit, and the
// value taken and the BigD returned by every move bit for bit, over many
// kinds of matrices, indices, grids and starting BigDs.

#include "fitting/fast_move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fitting/search.h"
#include "tests/fitting/bits.h"
#include "tests/fitting/matrix_fixtures.h"

namespace {

using fixtures::KindName;
using fixtures::MatrixFromAlignment;
using fixtures::RandomMatrix;
using Kind = fixtures::MatrixKind;

// ---------------------------------------------------------------------------
// Orders, indices, grids.

AminoAcidOrder RandomOrder(std::mt19937& random) {
  AminoAcidOrder order{};
  for (int16_t position = 1; position <= kNumAminoAcids; ++position) order[position] = position;
  std::shuffle(order.begin() + 2, order.end(), random);
  return order;
}

AminoAcidTable RandomIndices(std::mt19937& random, double lo, double hi) {
  AminoAcidTable TAI{};
  std::uniform_real_distribution<double> uniform(lo, hi);
  TAI[1] = 5.0;
  for (int a = 2; a <= kNumAminoAcids; ++a) TAI[a] = uniform(random);
  return TAI;
}

// A grid as the search makes one, or a hand-made one where that is refused.
SweepGrid GridFor(const AminoAcidTable& TAI, int16_t UnitDivisions) {
  if (const std::optional<SweepGrid> grid = SweepGridFor(TAI, UnitDivisions)) return *grid;
  return SweepGrid{0.0, 10.0, 10 * UnitDivisions};
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(FastMoveTest, DScoresAreBitForBitTheLiteralOnes) {
  std::mt19937 random(20240611);
  const Kind kinds[] = {Kind::kDense,      Kind::kSparse, Kind::kOneWay,  Kind::kAllZero,
                        Kind::kSinglePair, Kind::kHuge,   Kind::kLopsided};
  // Spreads of the indices, up to differences where exp overflows and the
  // expected proportions reach exactly 0 and 1.
  const double spreads[] = {0.0, 0.001, 10.0, 60.0, 1500.0};
  MoveEngine engine;
  for (const Kind kind : kinds) {
    for (int matrix = 0; matrix < 6; ++matrix) {
      const ObservedTables observed = RandomMatrix(kind, random);
      for (const double spread : spreads) {
        for (int draw = 0; draw < 25; ++draw) {
          const AminoAcidOrder order = RandomOrder(random);
          AminoAcidTable TAI = RandomIndices(random, 5.0 - spread / 2, 5.0 + spread / 2);
          ASSERT_EQ(Bits(engine.DScore(observed, order, TAI)), Bits(DScoreOf(observed, TAI, order)))
              << KindName(kind) << " spread " << spread;
          // A candidate value for one amino acid, formed as a move forms it.
          const int x = std::uniform_int_distribution<int>(1, kNumAminoAcids)(random);
          const double value = std::uniform_real_distribution<double>(-spread, spread + 10.0)(random);
          const double fast = engine.CandidateDScore(observed, order, TAI, x, value);
          TAI[x] = value;
          ASSERT_EQ(Bits(fast), Bits(DScoreOf(observed, TAI, order))) << KindName(kind) << " x " << x;
        }
      }
    }
  }
}

TEST(FastMoveTest, DScoresOfRealAlignmentsAreBitForBit) {
  std::mt19937 random(7);
  MoveEngine engine;
  for (const char* file : {"mt12_human_mouse.fa", "env_sivcpz_vs_hiv1.fa"}) {
    const ObservedTables observed = MatrixFromAlignment(std::string(DATA_DIR) + "/" + file);
    for (int draw = 0; draw < 200; ++draw) {
      const AminoAcidOrder order = RandomOrder(random);
      const AminoAcidTable TAI = RandomIndices(random, -3.0, 12.0);
      ASSERT_EQ(Bits(engine.DScore(observed, order, TAI)), Bits(DScoreOf(observed, TAI, order))) << file;
    }
  }
}

// Single moves from assorted states: on-grid and off-grid indices, BigDs
// that are the D-score of the indices or lie a little or a lot above or
// below it (so that nothing, or everything, can be taken).
TEST(FastMoveTest, MovesTakeWhatTheLiteralMoveTakes) {
  std::mt19937 random(99);
  const Kind kinds[] = {Kind::kDense,      Kind::kSparse, Kind::kOneWay,  Kind::kAllZero,
                        Kind::kSinglePair, Kind::kHuge,   Kind::kLopsided};
  const double offsets[] = {0.0, -0.4e-6, -1e-6, -1.6e-6, 0.9e-6, -1e-3, -5.0, 5.0, -1e9};
  const int16_t divisions[] = {10, 100};
  MoveEngine engine;
  int64_t moves = 0;
  for (const Kind kind : kinds) {
    for (int matrix = 0; matrix < 3; ++matrix) {
      const ObservedTables observed = RandomMatrix(kind, random);
      for (int draw = 0; draw < 14; ++draw) {
        const AminoAcidOrder order = RandomOrder(random);
        const double spread = (draw % 7 == 6) ? 25.0 : 10.0;
        AminoAcidTable TAI = RandomIndices(random, 5.0 - spread / 2, 5.0 + spread / 2);
        const int16_t UnitDivisions = divisions[draw % 2];
        const SweepGrid grid = GridFor(TAI, UnitDivisions);
        const int x = std::uniform_int_distribution<int>(2, kNumAminoAcids)(random);
        // Half of the states have x on a grid value, as every later sweep has.
        if (draw % 2 == 0)
          TAI[x] = grid.Value(std::uniform_int_distribution<int32_t>(0, grid.NumDivisions)(random));
        const double offset = offsets[draw % std::size(offsets)];
        const double BigD = DScoreOf(observed, TAI, order) + offset;

        AminoAcidTable literal_TAI = TAI;
        AminoAcidTable fast_TAI = TAI;
        const double literal = MoveLiteral(observed, order, literal_TAI, x, grid, BigD);
        const double fast = engine.Move(observed, order, fast_TAI, x, grid, BigD);
        ASSERT_EQ(Bits(fast), Bits(literal)) << KindName(kind) << " offset " << offset << " x " << x;
        for (int a = 1; a <= kNumAminoAcids; ++a)
          ASSERT_EQ(Bits(fast_TAI[a]), Bits(literal_TAI[a])) << KindName(kind) << " a " << a;
        ++moves;
      }
    }
  }
  EXPECT_EQ(engine.Counters().moves, moves);
}

// BigDs that put the acceptance threshold within a few ulps of the lowest
// D-score on the grid, of the D-score at x's own value, or of another grid
// value's: whether a candidate is the first taken, the only one, or none is
// decided by the last bit.
TEST(FastMoveTest, ThresholdsAtAGridValuesDScore) {
  std::mt19937 random(77);
  MoveEngine engine;
  for (const Kind kind : {Kind::kDense, Kind::kSparse, Kind::kOneWay, Kind::kLopsided}) {
    const ObservedTables observed = RandomMatrix(kind, random);
    for (int draw = 0; draw < 4; ++draw) {
      const AminoAcidOrder order = RandomOrder(random);
      AminoAcidTable TAI = RandomIndices(random, 0.0, 10.0);
      const SweepGrid grid = GridFor(TAI, 100);
      const int x = std::uniform_int_distribution<int>(2, kNumAminoAcids)(random);
      auto any_index = [&] { return std::uniform_int_distribution<int32_t>(0, grid.NumDivisions)(random); };
      const int32_t own = any_index();
      TAI[x] = grid.Value(own);
      std::vector<double> scores;
      for (int32_t i = 0; i <= grid.NumDivisions; ++i) {
        AminoAcidTable candidate = TAI;
        candidate[x] = grid.Value(i);
        scores.push_back(DScoreOf(observed, candidate, order));
      }
      // The lowest, x's own, and a few others on either side of the lowest.
      const double lowest = *std::min_element(scores.begin(), scores.end());
      for (const double target : {lowest, scores[own], scores[any_index()], scores[any_index()], scores[any_index()]}) {
        // BigD + 0.000001 just below, at and just above the target.
        double BigD = target - kDScoreTolerance;
        for (int ulps = 0; ulps < 3; ++ulps) BigD = std::nextafter(BigD, -1e300);
        for (int step = 0; step < 7; ++step, BigD = std::nextafter(BigD, 1e300)) {
          AminoAcidTable literal_TAI = TAI;
          AminoAcidTable fast_TAI = TAI;
          const double literal = MoveLiteral(observed, order, literal_TAI, x, grid, BigD);
          const double fast = engine.Move(observed, order, fast_TAI, x, grid, BigD);
          ASSERT_EQ(Bits(fast), Bits(literal)) << KindName(kind) << " step " << step;
          ASSERT_EQ(Bits(fast_TAI[x]), Bits(literal_TAI[x])) << KindName(kind) << " step " << step;
        }
      }
    }
  }
}

// Grids at the edges: no steps, one step, a handful, and grids whose values
// make exp overflow.
TEST(FastMoveTest, DegenerateGridsFollowTheLiteralMove) {
  std::mt19937 random(5);
  const ObservedTables observed = RandomMatrix(Kind::kDense, random);
  const AminoAcidOrder order = RandomOrder(random);
  const AminoAcidTable start = RandomIndices(random, 0.0, 10.0);
  const struct {
    SweepGrid grid;
    const char* what;
  } cases[] = {
      {{2.0, 3.0, 0}, "no steps"},
      {{2.0, 3.0, 1}, "one step"},
      {{2.0, 3.0, 5}, "five steps"},
      {{-2.0, 14.0, 9}, "below the searched size"},
      {{-900.0, 1800.0, 18000}, "exp overflows at both ends"},
      {{-700.0, 1400.0, 1400}, "beyond the noise bound"},
  };
  MoveEngine engine;
  for (const auto& c : cases) {
    for (const int x : {2, 11, 20}) {
      AminoAcidTable literal_TAI = start;
      AminoAcidTable fast_TAI = start;
      const double BigD = DScoreOf(observed, start, order);
      const double literal = MoveLiteral(observed, order, literal_TAI, x, c.grid, BigD);
      const double fast = engine.Move(observed, order, fast_TAI, x, c.grid, BigD);
      EXPECT_EQ(Bits(fast), Bits(literal)) << c.what << " x " << x;
      EXPECT_EQ(Bits(fast_TAI[x]), Bits(literal_TAI[x])) << c.what << " x " << x;
    }
  }
}

// Whole sweeps in lockstep, one engine carrying its contributions from move
// to move, through the grids of the search; after every move both paths
// must hold the same bits.
TEST(FastMoveTest, SweepsInLockstepWithTheLiteralMove) {
  struct Case {
    const char* what;
    ObservedTables observed;
    double lo, hi;  // initial indices
    std::vector<int16_t> grids;
  };
  std::mt19937 random(1234);
  std::vector<Case> cases;
  cases.push_back({"dense", RandomMatrix(Kind::kDense, random), 0.0, 10.0, {10, 100}});
  cases.push_back({"sparse", RandomMatrix(Kind::kSparse, random), 0.0, 10.0, {10, 100}});
  cases.push_back({"one-way", RandomMatrix(Kind::kOneWay, random), 0.0, 10.0, {10, 100}});
  cases.push_back({"all-zero", RandomMatrix(Kind::kAllZero, random), 0.0, 10.0, {10, 100, 1000}});
  cases.push_back({"lopsided", RandomMatrix(Kind::kLopsided, random), 0.0, 10.0, {10, 100}});
  cases.push_back({"huge counts", RandomMatrix(Kind::kHuge, random), 0.0, 10.0, {10}});
  cases.push_back({"single pair", RandomMatrix(Kind::kSinglePair, random), 0.0, 10.0, {10, 100}});
  cases.push_back({"human-mouse", MatrixFromAlignment(std::string(DATA_DIR) + "/mt12_human_mouse.fa"), 4.0,
                   6.0, {10, 100, 1000}});
  cases.push_back({"siv-hiv", MatrixFromAlignment(std::string(DATA_DIR) + "/env_sivcpz_vs_hiv1.fa"), 4.0,
                   6.0, {100, 1000}});

  MoveEngine engine;
  for (const Case& c : cases) {
    const AminoAcidOrder order = RandomOrder(random);
    AminoAcidTable literal_TAI = RandomIndices(random, c.lo, c.hi);
    AminoAcidTable fast_TAI = literal_TAI;
    double literal_BigD = DScoreOf(c.observed, literal_TAI, order);
    double fast_BigD = literal_BigD;
    for (const int16_t UnitDivisions : c.grids) {
      for (int sweep = 0; sweep < 2; ++sweep) {
        const std::optional<SweepGrid> grid = SweepGridFor(literal_TAI, UnitDivisions);
        if (!grid) break;
        for (int position = 2; position <= kNumAminoAcids; ++position) {
          const int x = order[position];
          literal_BigD = MoveLiteral(c.observed, order, literal_TAI, x, *grid, literal_BigD);
          fast_BigD = engine.Move(c.observed, order, fast_TAI, x, *grid, fast_BigD);
          ASSERT_EQ(Bits(fast_BigD), Bits(literal_BigD)) << c.what << " grid " << UnitDivisions << " x " << x;
          ASSERT_EQ(Bits(fast_TAI[x]), Bits(literal_TAI[x])) << c.what << " grid " << UnitDivisions << " x " << x;
        }
      }
    }
  }
}

// The point of the engine: on a real matrix the moves of a whole replicate
// evaluate a small fraction of the grid. (A count of evaluations, not a
// timing: it fails when the skipping silently stops working.)
TEST(FastMoveTest, MovesEvaluateAFractionOfTheGrid) {
  const ObservedTables observed = MatrixFromAlignment(std::string(DATA_DIR) + "/mt12_human_mouse.fa");
  std::mt19937 generator(42);
  ReplicateStart start = StartFromDraws(DrawReplicate(generator));
  MoveEngine engine;
  int64_t grid_values = 0;
  int16_t UnitDivisions = 1000;
  double BigD = DScoreOf(observed, start.TAI, start.AAOrder);
  for (int sweep = 0; sweep < 4; ++sweep) {
    const std::optional<SweepGrid> grid = SweepGridFor(start.TAI, UnitDivisions);
    ASSERT_TRUE(grid);
    for (int position = 2; position <= kNumAminoAcids; ++position) {
      BigD = engine.Move(observed, start.AAOrder, start.TAI, start.AAOrder[position], *grid, BigD);
      grid_values += grid->NumDivisions + 1;
    }
  }
  EXPECT_EQ(engine.Counters().full_scans, 0);
  EXPECT_LT(engine.Counters().evaluations * 100, grid_values) << engine.Counters().evaluations << " of " << grid_values;
}

TEST(FastMoveTest, MoveFastKeepsOneEnginePerThread) {
  std::mt19937 random(3);
  const ObservedTables observed = RandomMatrix(Kind::kDense, random);
  const AminoAcidOrder order = RandomOrder(random);
  AminoAcidTable literal_TAI = RandomIndices(random, 0.0, 10.0);
  AminoAcidTable fast_TAI = literal_TAI;
  const SweepGrid grid = GridFor(literal_TAI, 100);
  const double BigD = DScoreOf(observed, literal_TAI, order);
  const int64_t before = ThisThreadMoveEngine().Counters().moves;
  const double literal = MoveLiteral(observed, order, literal_TAI, 7, grid, BigD);
  const double fast = MoveFast(observed, order, fast_TAI, 7, grid, BigD);
  EXPECT_EQ(Bits(fast), Bits(literal));
  EXPECT_EQ(Bits(fast_TAI[7]), Bits(literal_TAI[7]));
  EXPECT_EQ(ThisThreadMoveEngine().Counters().moves, before + 1);
}
