#include "fitting/replicate.h"

#include <algorithm>
#include <cmath>

#include "fitting/rounding.h"
#include "fitting/run_parameters.h"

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
  for (int position = 2; position <= kNumAminoAcids; ++position) start.AAOrder[position] = kEmptyPosition;
  // Linear probing, not a shuffle: one draw per amino acid, and positions
  // 1 and 20 are start positions half as often as the others.
  for (int16_t x = 2; x <= kNumAminoAcids; ++x) {
    int position = static_cast<int>(RoundHalfUp(double{kPlacedAminoAcids} * draws[x - 2] + 1.0));
    while (start.AAOrder[position] <= kNumAminoAcids) position = (position >= kNumAminoAcids) ? 2 : position + 1;
    start.AAOrder[position] = x;
  }

  start.TAI[1] = kAnchorIndex;
  for (int a = 2; a <= kNumAminoAcids; ++a) start.TAI[a] = 10.0 * draws[kPlacedAminoAcids + (a - 2)];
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

ReplicateOutcome RunReplicate(const ObservedTables& observed, const ReplicateStart& start, int16_t UnitDivisions,
                              int16_t MaxUnitDivisions, const MoveFunction& move) {
  ReplicateOutcome outcome;
  outcome.TAI = start.TAI;
  AminoAcidTable& TAI = outcome.TAI;
  double BigD = DScoreOf(observed, TAI, start.AAOrder);
  double OldBigD = kStartingOldBigD;
  for (int16_t IterationIndex = 1; IterationIndex <= kMaxSweeps; ++IterationIndex) {
    outcome.sweeps = IterationIndex;
    const std::optional<SweepGrid> grid = SweepGridFor(TAI, UnitDivisions);
    if (!grid) break;
    for (int position = 2; position <= kNumAminoAcids; ++position)
      BigD = move(observed, start.AAOrder, TAI, start.AAOrder[position], *grid, BigD);

    if (BigD > OldBigD - kDScoreTolerance) {
      if (UnitDivisions >= MaxUnitDivisions) {
        outcome.finished = true;
        break;
      }
      UnitDivisions = static_cast<int16_t>(UnitDivisions * 10);
    }
    OldBigD = BigD;
  }
  outcome.BigD = BigD;
  outcome.UnitDivisions = UnitDivisions;
  return outcome;
}
