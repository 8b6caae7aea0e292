#pragma once
// What one run of Molbrint holds from the dialogue to the closing question.

#include <random>

#include "common/console.h"
#include "common/files.h"
#include "fitting/fast_move.h"
#include "fitting/parallel_search.h"
#include "fitting/run_parameters.h"
#include "fitting/search.h"

struct MolbrintRun {
  InputFile MyInput;        ///< the substitution matrix file, open for reading
  OutputFile MyOutput;      ///< the fitting report
  RunParameters Parameters; ///< NumRandomInitial, NumDecimalPlaces, MaxUnitDivisions
};

/// Reads the matrix file, writes the report heading, shows the progress
/// heading, runs the search (a report row per finished replicate, a
/// progress mark as replicates begin) and writes the rest of the report.
/// Leaves the progress bar's console line open; closes no file. `move` is
/// the grid move every sweep uses; with more than one worker the replicates
/// that no longer depend on each other run on that many threads
/// (RunSearchParallel), with one the search runs as RunSearch. Either way
/// the report, the console and the generator see the same.
void DoAnalyzeInput(MolbrintRun& run, Console& console, std::mt19937& generator,
                    const MoveFunction& move = MoveFast, unsigned workers = DefaultWorkerCount());
