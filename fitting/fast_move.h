#pragma once
// The grid move at full speed: it leaves the moved index and returns the
// BigD that the literal move (MoveLiteral) would, bit for bit, while doing a
// small fraction of its work. Three pieces make it:
//  - fast_move_dscore: each candidate's D-score from kept per-pair addends,
//    only the pairs that contain the moved amino acid recomputed, all added
//    in the literal order;
//  - fast_move_noise: how far those D-scores may lie from a convex function
//    of the moved index;
//  - fast_move_search: the acceptance rule decided from the few D-scores
//    that can matter, which that convexity allows.
// Moves where the argument does not pay or does not hold scan every grid
// value, still with the incremental D-score. Memory is fixed: an engine
// allocates nothing.

#include <cstdint>

#include "fitting/fast_move_dscore.h"
#include "fitting/fast_move_search.h"
#include "fitting/fit_model.h"
#include "fitting/grid_move.h"

/// What an engine has done since it was made.
struct MoveCounters {
  int64_t moves = 0;
  int64_t evaluations = 0;  ///< D-scores formed for grid values
  int64_t full_scans = 0;   ///< moves that evaluated every grid value
};

/// Fast moves with the addends of the current indices kept from one move to
/// the next. It picks up whatever tables, order and indices a call brings,
/// so one engine serves any sequence of moves; one engine per thread.
class MoveEngine {
 public:
  /// MoveLiteral's contract and results: leaves TAI[x] at the value the
  /// literal scan would take (unchanged when none) and returns its BigD.
  double Move(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
              const SweepGrid& grid, double BigD);

  /// DScoreOf, bit for bit, from the kept addends.
  double DScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI);

  /// DScoreOf of TAI with TAI[x] replaced by `value`, formed as a move forms
  /// each candidate's.
  double CandidateDScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI,
                         int x, double value);

  const MoveCounters& Counters() const { return counters_; }

 private:
  IncrementalDScore dscore_;
  ConvexGridSearch search_;
  MoveCounters counters_;
};

/// MoveLiteral's signature and results, through this thread's engine.
double MoveFast(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                const SweepGrid& grid, double BigD);

/// The engine MoveFast uses on the calling thread.
MoveEngine& ThisThreadMoveEngine();
