#include "fitting/search.h"

#include <algorithm>
#include <cmath>

#include "fitting/rounding.h"

namespace {

// Positions 2..20 hold this until an amino acid is placed there.
constexpr int16_t kEmptyPosition = 99;
// The D-score a replicate's first sweep is compared with.
constexpr double kStartingOldBigD = 100000.0;

}  // namespace

ReplicateDraws DrawReplicate(std::mt19937& generator) {
  ReplicateDraws draws;
  for (double& draw : draws) draw = UniformDraw(generator);
  return draws;
}

ReplicateStart StartFromDraws(const ReplicateDraws& draws) {
  ReplicateStart start;
  start.AAOrder[1] = 1;
  for (int position = 2; position <= 20; ++position) start.AAOrder[position] = kEmptyPosition;
  // Linear probing, not a shuffle: one draw per amino acid, and positions
  // 1 and 20 are start positions half as often as the others.
  for (int16_t x = 2; x <= 20; ++x) {
    int position = static_cast<int>(RoundHalfUp(19.0 * draws[x - 2] + 1.0));
    while (start.AAOrder[position] <= 20) position = (position >= 20) ? 2 : position + 1;
    start.AAOrder[position] = x;
  }

  start.TAI[1] = kAnchorIndex;
  for (int a = 2; a <= 20; ++a) start.TAI[a] = 10.0 * draws[19 + (a - 2)];
  return start;
}

std::optional<SweepGrid> SweepGridFor(const AminoAcidTable& TAI, int16_t UnitDivisions) {
  const auto [lo, hi] = std::minmax_element(TAI.begin() + 1, TAI.end());
  const double range = *hi - *lo;
  SweepGrid grid;
  grid.MinTAI = std::trunc(*lo - 0.1 * range);
  const double MaxTAI = std::trunc(*hi + 0.1 * range + 1.0);
  grid.TAIRange = MaxTAI - grid.MinTAI;
  const double steps = RoundHalfUp(grid.TAIRange * UnitDivisions);
  // The step count is a 16-bit quantity of the search; a wider grid is not
  // searched at all rather than wrapped into a wrong one.
  if (!(steps <= kMaxGridSteps)) return std::nullopt;
  grid.NumDivisions = static_cast<int32_t>(steps);
  return grid;
}

ReplicateOutcome RunReplicate(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI,
                              int16_t& UnitDivisions, int16_t MaxUnitDivisions, const MoveFunction& move) {
  ReplicateOutcome outcome;
  double BigD = DScoreOf(observed, TAI, AAOrder);
  double OldBigD = kStartingOldBigD;
  for (int16_t IterationIndex = 1; IterationIndex <= kMaxSweeps; ++IterationIndex) {
    outcome.Sweeps = IterationIndex;
    const std::optional<SweepGrid> grid = SweepGridFor(TAI, UnitDivisions);
    if (!grid) break;
    for (int position = 2; position <= 20; ++position) BigD = move(observed, AAOrder, TAI, AAOrder[position], *grid, BigD);

    if (BigD > OldBigD - kDScoreTolerance) {
      if (UnitDivisions >= MaxUnitDivisions) {
        outcome.Finished = true;
        break;
      }
      UnitDivisions = static_cast<int16_t>(UnitDivisions * 10);
    }
    OldBigD = BigD;
  }
  outcome.BigD = BigD;
  return outcome;
}

bool TakeIfBest(SearchResult& best, int16_t RandomIndex, double BigD, const AminoAcidTable& TAI) {
  if (!(BigD < best.OverallBestBigD - kDScoreTolerance)) return false;
  best.OverallBestBigD = BigD;
  best.BestTAI = TAI;
  best.BestReplicate = RandomIndex;
  return true;
}

void ShiftToMeanZero(AminoAcidTable& TAI) {
  double sum = 0.0;
  for (int a = 1; a <= 20; ++a) sum = sum + TAI[a];
  const double AverageTAI = sum / 20.0;
  for (int a = 1; a <= 20; ++a) TAI[a] = TAI[a] - AverageTAI;
}

std::optional<SearchResult> RunSearch(const ObservedTables& observed, const RunParameters& parameters,
                                      std::mt19937& generator, SearchObserver& observer, const MoveFunction& move) {
  SearchResult best;
  int16_t UnitDivisions = kFirstUnitDivisions;
  for (int16_t RandomIndex = 1; RandomIndex <= parameters.NumRandomInitial; ++RandomIndex) {
    observer.ReplicateBegins(RandomIndex);
    ReplicateStart start = StartFromDraws(DrawReplicate(generator));
    const ReplicateOutcome outcome =
        RunReplicate(observed, start.AAOrder, start.TAI, UnitDivisions, parameters.MaxUnitDivisions, move);
    if (!outcome.Finished) {
      observer.ReplicateUnfinished(RandomIndex);
      continue;
    }
    observer.ReplicateFinished(RandomIndex, outcome.BigD);
    TakeIfBest(best, RandomIndex, outcome.BigD, start.TAI);
  }
  if (best.BestReplicate == 0) return std::nullopt;
  ShiftToMeanZero(best.BestTAI);
  return best;
}
