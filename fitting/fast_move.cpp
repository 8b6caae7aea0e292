/*
 * Moves one amino acid's index over a grid by the cheapest route that applies. The kept addends
 * are first brought in line with the caller's tables, order and indices, then focused on the moved
 * amino acid; after that the move is decided by a constant score, a search or a scan of every
 * value. Each route ends by settling the addends on the index that stays, which the next call
 * relies on.
 */
#include "fitting/fast_move.h"

#include <cmath>
#include <optional>

#include "common/alphabet.h"
#include "fitting/fast_move_noise.h"

namespace {

// Grids with fewer steps are scanned in full: a search would save nothing.
constexpr int32_t kSmallestSearchedGrid = 8;

bool IsAminoAcid(int x) { return x >= 1 && x <= kNumAminoAcids; }

// The grid index nearest to `value`, clamped to the grid.
int32_t NearestIndex(const SweepGrid& grid, double value) {
  const double step = grid.TAIRange / grid.NumDivisions;
  const double position = (value - grid.MinTAI) / step;
  // The negated comparisons also catch NaN, which goes to 0 before the cast could meet it. With
  // MinTAI 0, a range of 100 and 50 divisions the step is 2, so 7.5 sits at position 3.75 and
  // gives index 4.
  if (!(position > 0.0)) return 0;
  if (!(position < grid.NumDivisions)) return grid.NumDivisions;
  return static_cast<int32_t>(std::floor(position + 0.5));
}

}  // namespace

double MoveEngine::Move(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                        const SweepGrid& grid, double BigD) {
  // Sync refuses an order with an entry outside the amino acids; such a call, or an x outside
  // them, is left to the literal move and is not counted.
  if (!IsAminoAcid(x) || !dscore_.Sync(observed, AAOrder, TAI))
    return MoveLiteral(observed, AAOrder, TAI, x, grid, BigD);
  ++counters_.moves;
  dscore_.Focus(x);
  const GridScores f = [this, &grid](int32_t i) {
    ++counters_.evaluations;
    return dscore_.With(grid.Value(i));
  };

  std::optional<RuleOutcome> outcome;
  if (dscore_.FocusIsInert()) {
    // Every grid value has the same D-score.
    const double D = dscore_.Total();
    outcome = ScanEveryValue([D](int32_t) { return D; }, grid.NumDivisions, BigD);
  } else if (grid.NumDivisions >= kSmallestSearchedGrid) {
    // The search starts from x's own index, whose D-score is normally BigD.
    const int32_t start = NearestIndex(grid, dscore_.HeldIndex(x));
    if (const std::optional<NoiseBound> noise = MoveNoiseBound(grid, dscore_.Moved(), BigD))
      outcome = search_.Run(f, grid.NumDivisions, start, BigD, *noise);
  }
  // Still empty when the grid has fewer than 8 divisions, when there is no noise bound, or when
  // the search reached no outcome.
  if (!outcome) {
    ++counters_.full_scans;
    outcome = ScanEveryValue(f, grid.NumDivisions, BigD);
  }

  if (outcome->last >= 0) TAI[x] = grid.Value(outcome->last);
  // The last value tried is still in the addends; this puts them back in step with TAI[x], moved
  // or not.
  dscore_.Settle(TAI[x]);
  return outcome->BigD;
}

double MoveEngine::DScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI) {
  if (!dscore_.Sync(observed, AAOrder, TAI)) return DScoreOf(observed, TAI, AAOrder);
  return dscore_.Total();
}

double MoveEngine::CandidateDScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder,
                                   const AminoAcidTable& TAI, int x, double value) {
  if (!IsAminoAcid(x) || !dscore_.Sync(observed, AAOrder, TAI)) {
    AminoAcidTable changed = TAI;
    if (IsAminoAcid(x)) changed[x] = value;
    return DScoreOf(observed, changed, AAOrder);
  }
  dscore_.Focus(x);
  const double D = dscore_.With(value);
  // The candidate was only a trial, so x's addends return to the index held before it.
  dscore_.Settle(dscore_.HeldIndex(x));
  return D;
}

MoveEngine& ThisThreadMoveEngine() {
  thread_local MoveEngine engine;
  return engine;
}

double MoveFast(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                const SweepGrid& grid, double BigD) {
  return ThisThreadMoveEngine().Move(observed, AAOrder, TAI, x, grid, BigD);
}
