#pragma once
// The asymmetry-index search: replicates from random initial orders, each a
// coordinate search on a grid that is refined ten times at a time down to
// the precision asked for; the replicate with the lowest D-score is the best.
// Pure: the caller sees replicates begin and finish through an observer.
//
// Seams for faster and parallel searches:
//  - every move goes through a MoveFunction with MoveLiteral's contract, so
//    a faster move that gives bit-identical results plugs in unchanged;
//  - a replicate draws all its 38 random numbers at its start
//    (DrawReplicate), so the draws can be handed out in replicate order
//    whichever thread runs the replicate;
//  - UnitDivisions is the only state that passes from one replicate to the
//    next (RunReplicate returns it), and it stops changing once it has
//    reached MaxUnitDivisions (normally by the end of the first replicate);
//    from then on the replicates are independent, and their outcomes are
//    folded in replicate order by TakeIfBest.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "fitting/fit_model.h"
#include "fitting/grid_move.h"
#include "fitting/run_parameters.h"

/// Moves amino acid x over the grid and returns the new BigD: MoveLiteral's
/// contract. Called with the replicate's order, its current indices and the
/// BigD of those indices.
using MoveFunction =
    std::function<double(const ObservedTables&, const AminoAcidOrder&, AminoAcidTable&, int, const SweepGrid&, double)>;

/// Random numbers a replicate draws at its start: 19 for its order, then 19
/// for its initial indices.
constexpr int kDrawsPerReplicate = 38;
using ReplicateDraws = std::array<double, kDrawsPerReplicate>;

/// Largest number of grid steps a sweep may have; a sweep whose grid would
/// need more ends its replicate unfinished.
constexpr int32_t kMaxGridSteps = 32767;
/// Sweeps a replicate may run before it ends unfinished.
constexpr int16_t kMaxSweeps = 1000;
/// The grid every run starts on, in steps per index unit.
constexpr int16_t kFirstUnitDivisions = 10;
/// The index of amino acid 1, which anchors the scale of every replicate.
constexpr double kAnchorIndex = 5.0;
/// What a finished replicate must beat by more than the tolerance to become
/// the first best.
constexpr double kStartingBestBigD = 1000000.0;

/// The next 38 uniform draws of the generator, in the order they are used.
ReplicateDraws DrawReplicate(std::mt19937& generator);

/// A replicate's order of the amino acids and its initial indices.
struct ReplicateStart {
  AminoAcidOrder AAOrder{};  ///< position 1 is amino acid 1
  AminoAcidTable TAI{};      ///< TAI[1] = 5.0, the others 10 x draw
};

/// The order by linear probing from a start position round(19 r + 1) for
/// each amino acid 2..20 (draws 0..18; beyond position 20 comes position 2),
/// then the initial indices of amino acids 2..20 (draws 19..37).
ReplicateStart StartFromDraws(const ReplicateDraws& draws);

/// The grid of a sweep from the indices at its start: whole-number bounds
/// 10 % of the spread outside the indices (one more unit on top), cut
/// towards zero, and round(TAIRange x UnitDivisions) steps. Nothing when
/// that is more than kMaxGridSteps.
std::optional<SweepGrid> SweepGridFor(const AminoAcidTable& TAI, int16_t UnitDivisions);

/// How a replicate ended, and what the next replicate needs from it.
struct ReplicateOutcome {
  bool finished = false;      ///< false: out of sweeps, or a grid too large
  double BigD = 0.0;          ///< the D-score of the final indices
  int16_t sweeps = 0;         ///< sweeps run, the last one included
  AminoAcidTable TAI{};       ///< the final indices
  int16_t UnitDivisions = 0;  ///< the grid at the end, which the next replicate starts on
};

/// Runs the sweeps of one replicate from its order and initial indices,
/// starting on the grid of `UnitDivisions` steps per unit. Each sweep moves
/// the amino acids of positions 2..20 in turn with `move`; a sweep that
/// lowers BigD by less than the tolerance makes the grid ten times finer or,
/// once it is at MaxUnitDivisions, finishes the replicate.
ReplicateOutcome RunReplicate(const ObservedTables& observed, const ReplicateStart& start, int16_t UnitDivisions,
                              int16_t MaxUnitDivisions, const MoveFunction& move = MoveLiteral);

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
/// 38 draws; ReplicateBegins comes for 1, 2, 3, ... as each is claimed, and
/// ReplicateFinished/ReplicateUnfinished come in replicate order, the best
/// folded in that order, so equal D-scores go to the earlier replicate. The
/// one visible difference: with several workers the mark of a later
/// replicate may come before the row of an earlier one; marks and rows go
/// to different places, each in its own order.
std::optional<SearchResult> RunSearch(const ObservedTables& observed, const RunParameters& parameters,
                                      std::mt19937& generator, SearchObserver& observer,
                                      const MoveFunction& move = MoveLiteral, unsigned workers = 1);
