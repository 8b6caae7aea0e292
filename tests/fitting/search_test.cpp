// The search: replicate starts, grids, sweeps, the best replicate, and the
// seams through which the grid move is supplied.

#include "fitting/search.h"

#include <gtest/gtest.h>

#include <vector>

#include "fitting/matrix_intake.h"
#include "tests/fitting/search_doubles.h"

namespace {

using search_doubles::RecordingObserver;
using search_doubles::RunawayMove;
using search_doubles::TirelessMove;

// Both halves of a replicate's draws get the same r, so one number fixes the start order and the
// initial indices alike.
ReplicateDraws AllDraws(double r) {
  ReplicateDraws draws;
  draws.fill(r);
  return draws;
}

// Amino acids are numbered from 1 and slot 0 stays 0. Whole tables are compared with EXPECT_EQ
// below, so slot 0 must match as well.
AminoAcidTable AllIndices(double value) {
  AminoAcidTable TAI{};
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = value;
  return TAI;
}

// Fills positions from 1 upwards and leaves slot 0 at 0, so that the result can be compared whole
// with AAOrder.
AminoAcidOrder OrderOf(std::initializer_list<int16_t> amino_acids) {
  AminoAcidOrder order{};
  int position = 1;
  for (int16_t a : amino_acids) order[position++] = a;
  return order;
}

RunParameters Parameters(int16_t replicates, int16_t places) {
  return {replicates, places, MaxUnitDivisionsFor(places)};
}

// Small counts from 0 to 4 that are not symmetric: NAB[1][2] is 13 % 5 = 3 while NAB[2][1] is 17 %
// 5 = 2. The proportions are derived from the same table, so the two members of ObservedTables
// agree.
ObservedTables SomeCounts() {
  CountTable NAB{};
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) NAB[a][b] = (a * 7 + b * 3) % 5;
  return {NAB, ObservedProportions(NAB)};
}

}  // namespace

// Each amino acid from 2 on turns its draw into a start position, 19 r + 1 rounded, and moves on
// to the next free one if that is taken. With r just below 1, amino acid 2 gets position 20, 3
// finds it taken and wraps round to position 2, and the others follow. The initial index is 10 r.
TEST(SearchTest, ReplicateStartFromDraws) {
  const struct {
    double r;
    AminoAcidOrder order;
    double initial_index;
  } cases[] = {
      // Start position 1 is held by amino acid 1: everyone moves on by one.
      {0.0, OrderOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), 0.0},
      // 19 x 0.5 + 1 = 10.5 rounds up to 11; beyond 20 comes position 2.
      {0.5, OrderOf({1, 12, 13, 14, 15, 16, 17, 18, 19, 20, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 5.0},
      {4294967295.0 / 4294967296.0, OrderOf({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 2}),
       10.0 * 4294967295.0 / 4294967296.0},
  };
  for (const auto& c : cases) {
    const ReplicateStart start = StartFromDraws(AllDraws(c.r));
    EXPECT_EQ(start.AAOrder, c.order) << c.r;
    // Amino acid 1 is held at 5 whatever the draws are; the other indices are relative to it.
    EXPECT_EQ(start.TAI[1], 5.0);
    for (int a = 2; a <= kNumAminoAcids; ++a) EXPECT_EQ(start.TAI[a], c.initial_index) << c.r;
  }
  // The order comes from the first 19 draws, the indices from the last 19.
  ReplicateDraws draws = AllDraws(0.0);
  // Only the index draws change here, so the order must stay that of r = 0. Steps of 1/32 are
  // exact in binary, which allows EXPECT_EQ: amino acid 20 gets 18/32 and so the index 5.625.
  for (int i = kPlacedAminoAcids; i < kDrawsPerReplicate; ++i) draws[i] = (i - kPlacedAminoAcids) / 32.0;
  const ReplicateStart start = StartFromDraws(draws);
  EXPECT_EQ(start.AAOrder, cases[0].order);
  for (int a = 2; a <= kNumAminoAcids; ++a) EXPECT_EQ(start.TAI[a], 10.0 * (a - 2) / 32.0);
}

// The copy of the generator is advanced by one UniformDraw per element. Equal values show the
// order of the draws, and equal generator states at the end show that nothing more was consumed.
TEST(SearchTest, AReplicateTakesExactly38DrawsInOrder) {
  std::mt19937 generator(20260101u);
  std::mt19937 reference = generator;
  const ReplicateDraws draws = DrawReplicate(generator);
  for (double draw : draws) EXPECT_EQ(draw, UniformDraw(reference));
  EXPECT_EQ(generator, reference);
}

// The expected bounds fit a spread widened by a tenth at each end, cut towards zero, with 1 added
// at the top. For -2.5 and 5 the spread is 7.5: -3.25 is cut to -3, 5.75 to 5 and raised to 6, so
// the range is 9 and 100 divisions per unit give 900 steps. The last cases lie on both sides of
// the 32767 limit: 32720 steps are accepted, 32770 are refused.
TEST(SearchTest, SweepGridFromTheWholeNumberBounds) {
  const struct {
    AminoAcidTable TAI;
    int16_t UnitDivisions;
    double MinTAI, TAIRange;
    int32_t NumDivisions;  // -1: too many steps
  } cases[] = {
      {AllIndices(5.0), 10, 5.0, 1.0, 10},
      {[] { auto t = AllIndices(5.0); t[7] = -2.5; return t; }(), 100, -3.0, 9.0, 900},  // cut towards zero
      {[] { auto t = AllIndices(0.0); t[1] = 5.0; t[2] = 0.37; return t; }(), 10, 0.0, 6.0, 60},
      {[] { auto t = AllIndices(0.0); t[1] = 27.0; return t; }(), 1000, -2.0, 32.0, 32000},
      {[] { auto t = AllIndices(0.0); t[1] = 28.0; return t; }(), 1000, -2.0, 33.0, -1},
      {[] { auto t = AllIndices(0.0); t[1] = 28.0; return t; }(), 100, -2.0, 33.0, 3300},
      {[] { auto t = AllIndices(0.0); t[1] = 2727.0; return t; }(), 10, -272.0, 3272.0, 32720},
      {[] { auto t = AllIndices(0.0); t[1] = 2730.0; return t; }(), 10, -273.0, 3277.0, -1},
  };
  for (const auto& c : cases) {
    const std::optional<SweepGrid> grid = SweepGridFor(c.TAI, c.UnitDivisions);
    if (c.NumDivisions < 0) {
      EXPECT_FALSE(grid) << c.TAIRange;
      continue;
    }
    // An assertion rather than an expectation, because the lines below dereference the grid.
    ASSERT_TRUE(grid) << c.TAIRange;
    EXPECT_EQ(grid->MinTAI, c.MinTAI);
    EXPECT_EQ(grid->TAIRange, c.TAIRange);
    EXPECT_EQ(grid->NumDivisions, c.NumDivisions);
  }
}

TEST(SearchTest, AllZeroCountsMoveEveryAminoAcidToTheTopOfTheGrid) {
  // Every D-score is 0 and every candidate is taken. From equal indices of 5
  // the grids are [5, 6], [4, 7], [4, 8], [4, 9]: the first replicate takes
  // 1 + places sweeps, one per grid; a later one starts on the finest grid
  // and takes two.
  const ReplicateStart start = StartFromDraws(AllDraws(0.5));
  // With 2 places the sweeps run on [5, 6], [4, 7] and [4, 8], so the shared index goes 6, 7, 8
  // while amino acid 1 stays at 5.
  const struct {
    int16_t places;
    int16_t sweeps;
    double top;
  } cases[] = {{1, 2, 7.0}, {2, 3, 8.0}, {3, 4, 9.0}};
  for (const auto& c : cases) {
    const int16_t MaxUnitDivisions = MaxUnitDivisionsFor(c.places);
    const ReplicateOutcome first = RunReplicate(ObservedTables{}, start, 10, MaxUnitDivisions);
    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.BigD, 0.0);
    EXPECT_EQ(first.sweeps, c.sweeps) << c.places;
    EXPECT_EQ(first.UnitDivisions, MaxUnitDivisions);
    EXPECT_EQ(first.TAI, [&] { auto t = AllIndices(c.top); t[1] = 5.0; return t; }()) << c.places;

    // The finest division reached by the first replicate is handed on as the starting one, which
    // is how a search makes its later replicates shorter.
    const ReplicateOutcome later = RunReplicate(ObservedTables{}, start, first.UnitDivisions, MaxUnitDivisions);
    EXPECT_TRUE(later.finished);
    EXPECT_EQ(later.sweeps, 2) << c.places;
  }
}

TEST(SearchTest, EachSweepMovesPositionsTwoToTwentyInTheReplicatesOrder) {
  const ReplicateStart start = StartFromDraws(AllDraws(0.5));
  std::vector<int> moved;
  // Wraps the real move, so the sweeps take their normal course while the order of the calls is
  // noted.
  const MoveFunction recording = [&](const ObservedTables& observed, const AminoAcidOrder& order, AminoAcidTable& TAI,
                                     int x, const SweepGrid& grid, double BigD) {
    moved.push_back(x);
    return MoveLiteral(observed, order, TAI, x, grid, BigD);
  };
  const ReplicateOutcome outcome = RunReplicate(SomeCounts(), start, 10, 10, recording);
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(moved.size(), 19u * outcome.sweeps);
  // Position 1 holds the fixed amino acid 1, hence the offset of 2. Call 19 wraps round to
  // position 2 again and opens the second sweep.
  for (std::size_t call = 0; call < moved.size(); ++call) EXPECT_EQ(moved[call], start.AAOrder[2 + call % kPlacedAminoAcids]);
  EXPECT_EQ(outcome.TAI[1], 5.0);
}

TEST(SearchTest, ReplicatesThatCannotFinishEndUnfinished) {
  const ReplicateStart start = StartFromDraws(AllDraws(0.5));
  {
    // Out of sweeps after 1000.
    const ReplicateOutcome outcome = RunReplicate(ObservedTables{}, start, 10, 10, TirelessMove);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.sweeps, 1000);
  }
  for (int16_t places : {1, 3}) {
    // The grid outgrows 32767 steps: that sweep moves nothing and ends it.
    int calls = 0;
    const MoveFunction counting = [&](const ObservedTables& o, const AminoAcidOrder& order, AminoAcidTable& TAI, int x,
                                      const SweepGrid& grid, double BigD) {
      ++calls;
      EXPECT_LE(grid.NumDivisions, 32767);
      return RunawayMove(o, order, TAI, x, grid, BigD);
    };
    const ReplicateOutcome outcome =
        RunReplicate(ObservedTables{}, start, 10, MaxUnitDivisionsFor(places), counting);
    EXPECT_FALSE(outcome.finished);
    // Fewer than 1000 sweeps shows that the grid limit ended the replicate, not the sweep limit.
    EXPECT_LT(outcome.sweeps, 1000);
    // The refused sweep is counted in sweeps although it makes no call, hence the subtraction.
    EXPECT_EQ(calls, kPlacedAminoAcids * (outcome.sweeps - 1));
    // The outcome keeps the indices and the division at which the grid was refused, so asking
    // again gives the same refusal.
    EXPECT_FALSE(SweepGridFor(outcome.TAI, outcome.UnitDivisions));
  }
}

// A gain of 0.0000005 is too small to replace the best, one of 0.0000011 is enough. In the first
// case replicates 2 and 3 therefore lose to 1, replicate 4 wins with 3.0, and 5 only ties with it.
TEST(SearchTest, BestIsLowerByMoreThanTheToleranceEarlierWinsTies) {
  const struct {
    std::vector<double> dscores;
    int16_t best;
  } cases[] = {
      {{5.0, 5.0000005, 4.9999995, 3.0, 3.0}, 4},
      {{7.0, 7.0}, 1},
      {{2.0, 1.9999989}, 2},
      {{999999.9999995}, 0},  // not below the starting value
      {{1e300, 1000000.0, 999999.0}, 3},
  };
  for (const auto& c : cases) {
    SearchResult best;
    // Each replicate's indices all equal its own number, so BestTAI shows whose table was kept.
    for (std::size_t k = 1; k <= c.dscores.size(); ++k)
      TakeIfBest(best, static_cast<int16_t>(k), c.dscores[k - 1], AllIndices(static_cast<double>(k)));
    EXPECT_EQ(best.best_replicate, c.best);
    // best_replicate 0 means that none was taken; there is then no score or table to compare.
    if (c.best > 0) {
      EXPECT_EQ(best.OverallBestBigD, c.dscores[c.best - 1]);
      EXPECT_EQ(best.BestTAI, AllIndices(c.best));
    }
  }
}

// The mean is (5 + 19 x 8) / 20 = 7.85, which leaves 5 - 7.85 = -2.85 and 8 - 7.85 = 0.15.
TEST(SearchTest, ShiftToMeanZero) {
  AminoAcidTable TAI = AllIndices(8.0);
  TAI[1] = 5.0;
  ShiftToMeanZero(TAI);
  EXPECT_NEAR(TAI[1], -2.85, 1e-14);
  for (int a = 2; a <= kNumAminoAcids; ++a) EXPECT_NEAR(TAI[a], 0.15, 1e-14);
}

TEST(SearchTest, AllZeroRunIsPredictable) {
  std::mt19937 generator(1767225600u);
  std::mt19937 reference = generator;
  RecordingObserver observer;
  int calls = 0;
  const MoveFunction counting = [&](const ObservedTables& o, const AminoAcidOrder& order, AminoAcidTable& TAI, int x,
                                    const SweepGrid& grid, double BigD) {
    ++calls;
    return MoveLiteral(o, order, TAI, x, grid, BigD);
  };
  const std::optional<SearchResult> best = RunSearch(ObservedTables{}, Parameters(3, 2), generator, observer, counting);
  EXPECT_EQ(observer.Begun(), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(observer.Finished(), (std::vector<std::pair<int16_t, double>>{{1, 0.0}, {2, 0.0}, {3, 0.0}}));
  EXPECT_TRUE(observer.Unfinished().empty());
  // Two places cost the first replicate 3 sweeps, and the later ones start on the finest grid with
  // 2 each: 19 x 7 = 133 calls.
  EXPECT_EQ(calls, kPlacedAminoAcids * (3 + 2 + 2));
  ASSERT_TRUE(best);
  // All three replicates tie at 0, and the earliest keeps its place.
  EXPECT_EQ(best->best_replicate, 1);
  EXPECT_EQ(best->OverallBestBigD, 0.0);
  // A stays at 5 while all others end together at the top of the last grid,
  // so after the shift A is the one index below the rest.
  double sum = 0.0;
  for (int a = 1; a <= kNumAminoAcids; ++a) sum += best->BestTAI[a];
  EXPECT_NEAR(sum, 0.0, 1e-12);
  for (int a = 3; a <= kNumAminoAcids; ++a) EXPECT_EQ(best->BestTAI[a], best->BestTAI[2]);
  EXPECT_LT(best->BestTAI[1], best->BestTAI[2]);
  // Three replicates use 3 x 38 = 114 generator outputs. The moves must draw nothing themselves,
  // or the states would differ.
  reference.discard(3 * kDrawsPerReplicate);
  EXPECT_EQ(generator, reference);
}

// No move is passed, so this runs the search's default one. The score returned must be exactly the
// one the observer was told.
TEST(SearchTest, OneReplicateIsTheBest) {
  std::mt19937 generator(42u);
  RecordingObserver observer;
  const std::optional<SearchResult> best = RunSearch(SomeCounts(), Parameters(1, 1), generator, observer);
  ASSERT_TRUE(best);
  ASSERT_EQ(observer.Finished().size(), 1u);
  EXPECT_EQ(best->best_replicate, 1);
  EXPECT_EQ(best->OverallBestBigD, observer.Finished()[0].second);
  EXPECT_GT(best->OverallBestBigD, 0.0);
}

TEST(SearchTest, SameSeedSameResult) {
  auto run = [](uint32_t seed) {
    std::mt19937 generator(seed);
    RecordingObserver observer;
    const std::optional<SearchResult> best = RunSearch(SomeCounts(), Parameters(3, 1), generator, observer);
    // The empty table stands in when there is no best, so the lambda never dereferences an empty
    // result.
    return std::make_pair(observer.Finished(), best ? best->BestTAI : AminoAcidTable{});
  };
  const auto first = run(1767225600u);
  EXPECT_EQ(first.second, run(1767225600u).second);
  EXPECT_EQ(first.first, run(1767225600u).first);
  EXPECT_EQ(first.first.size(), 3u);
  // A neighbouring seed must change the scores; without this check, a search that ignored its
  // generator would pass.
  EXPECT_NE(first.first, run(1767225601u).first);
}

// RunawayMove lowers the score on every call, yet an unfinished replicate must not be taken as
// best. The search goes on to replicate 2 after the first failure and returns no result when none
// has finished.
TEST(SearchTest, UnfinishedReplicatesAreReportedAsSuchAndNeverTheBest) {
  std::mt19937 generator(7u);
  RecordingObserver observer;
  const std::optional<SearchResult> best = RunSearch(SomeCounts(), Parameters(2, 1), generator, observer, RunawayMove);
  EXPECT_FALSE(best);
  EXPECT_EQ(observer.Begun(), (std::vector<int16_t>{1, 2}));
  EXPECT_TRUE(observer.Finished().empty());
  EXPECT_EQ(observer.Unfinished(), (std::vector<int16_t>{1, 2}));
}
