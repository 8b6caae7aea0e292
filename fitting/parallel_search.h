#pragma once
// The search with its independent replicates spread over the cores.
//
// Replicates depend on each other only through UnitDivisions, which stops
// changing once it has reached MaxUnitDivisions. Until then the replicates
// run one after the other as in RunSearch; after that they run on worker
// threads. What the caller sees is RunSearch's, call for call:
//  - the generator gives each replicate its 38 draws in replicate order (a
//    replicate draws while it holds the claim on its number, and numbers are
//    claimed in order), and is left in the same state;
//  - ReplicateBegins comes for replicates 1, 2, 3, ... in order, as each one
//    is claimed, so the progress bar advances live; ReplicateFinished and
//    ReplicateUnfinished come in replicate order too, and the best is folded
//    in that order, so equal D-scores go to the earlier replicate as before;
//  - every observer call is made on the calling thread (which runs no
//    replicate of its own meanwhile), so the observer needs no locking and a
//    failure it reports ends the program from the main thread.
// The one visible difference: the mark of a later replicate may come before
// the row of an earlier one, since several are under way at once; the marks
// and the rows go to different places, each in its own order.
//
// Memory is fixed: at most kReplicateWindow finished replicates wait to be
// folded; a worker waits before it claims a replicate beyond that window.

#include <cstdint>
#include <optional>
#include <random>

#include "fitting/fast_move.h"
#include "fitting/search.h"

/// Replicates that may be finished ahead of the oldest unfolded one.
constexpr int kReplicateWindow = 64;

/// Worker threads for the replicates: one per core the system reports, at
/// least one.
unsigned DefaultWorkerCount();

/// RunSearch's results, observer calls and use of the generator, with the
/// replicates after the grid has reached its finest on `workers` threads.
/// With one worker, or one replicate left, it runs them on the calling thread.
std::optional<SearchResult> RunSearchParallel(const ObservedTables& observed, const RunParameters& parameters,
                                              std::mt19937& generator, SearchObserver& observer,
                                              const MoveFunction& move = MoveFast,
                                              unsigned workers = DefaultWorkerCount());
