#pragma once
// The asymmetry-index search over a whole run: replicates from random
// initial orders (replicate.h), run on one or more threads and folded in
// replicate order; the replicate with the lowest D-score is the best.
// Pure: the caller sees replicates begin and finish through an observer.
//
// UnitDivisions stops changing once it has reached MaxUnitDivisions
// (normally by the end of the first replicate); from then on the replicates
// are independent, and their outcomes are folded in replicate order by
// TakeIfBest.

#include <cstdint>
#include <optional>
#include <random>

#include "fitting/fit_model.h"
#include "fitting/grid_move.h"
#include "fitting/replicate.h"
#include "fitting/run_parameters.h"

/// What a finished replicate must beat by more than the tolerance to become
/// the first best.
constexpr double kStartingBestBigD = 1000000.0;

/// The best replicate of a run.
struct SearchResult {
  double OverallBestBigD = kStartingBestBigD;
  AminoAcidTable BestTAI{};    ///< shifted to mean 0 once the run is over
  int16_t best_replicate = 0;  ///< 0 while no replicate has become the best
};

/// Folds one finished replicate into the best so far: it replaces the best
/// only when lower by more than the tolerance, so of equal D-scores the
/// earlier replicate stays. Returns whether it did.
bool TakeIfBest(SearchResult& best, int16_t RandomIndex, double BigD, const AminoAcidTable& TAI);

/// Subtracts the mean (summed in amino-acid order) from every index.
void ShiftToMeanZero(AminoAcidTable& TAI);

/// What the caller does as replicates begin and end. Every call is made on
/// the thread that called RunSearch, so an observer needs no locking and a
/// failure it reports ends the program from that thread.
class SearchObserver {
 public:
  virtual ~SearchObserver() = default;
  /// Before replicate k draws anything (the progress mark).
  virtual void ReplicateBegins(int16_t RandomIndex) = 0;
  /// When replicate k finishes (its report row).
  virtual void ReplicateFinished(int16_t RandomIndex, double BigD) = 0;
  /// When replicate k ends unfinished, in its place among the finished ones;
  /// an observer that only follows finished replicates may leave it alone.
  virtual void ReplicateUnfinished(int16_t /*RandomIndex*/) {}
};

/// Reports replicate k's end to the observer (its row, finished or not) and
/// folds it into the best when it finished. Called in replicate order.
void FoldReplicate(SearchObserver& observer, SearchResult& best, int16_t RandomIndex, const ReplicateOutcome& outcome);

/// The best of a run once every replicate is folded: its indices shifted to
/// mean 0, or nothing when no replicate became the best.
std::optional<SearchResult> BestOfRun(SearchResult best);

/// Worker threads for the replicates: one per core the system reports, at
/// least one.
unsigned DefaultWorkerCount();

/// Runs parameters.NumRandomInitial replicates from the generator's draws,
/// the first starting at UnitDivisions 10, on `workers` threads; with one
/// worker they run one after the other. Returns the best replicate with its
/// indices shifted to mean 0, or nothing when no replicate became the best.
///
/// However many workers, the results, the generator's state afterwards and
/// the observer's calls are those of one worker: replicate k gets the k-th
/// kDrawsPerReplicate draws; ReplicateBegins comes for 1, 2, 3, ... as each
/// is claimed, and ReplicateFinished/ReplicateUnfinished come in replicate
/// order, the best
/// folded in that order, so equal D-scores go to the earlier replicate. The
/// one visible difference: with several workers the mark of a later
/// replicate may come before the row of an earlier one; marks and rows go
/// to different places, each in its own order.
std::optional<SearchResult> RunSearch(const ObservedTables& observed, const RunParameters& parameters,
                                      std::mt19937& generator, SearchObserver& observer,
                                      const MoveFunction& move = MoveLiteral, unsigned workers = 1);
