#pragma once
// What one run of Molbrint holds from the dialogue to the closing question.

#include <random>

#include "common/console.h"
#include "common/files.h"
#include "fitting/run_parameters.h"
#include "fitting/search.h"

struct MolbrintRun {
  InputFile MyInput;        ///< the substitution matrix file, open for reading
  OutputFile MyOutput;      ///< the fitting report
  RunParameters parameters; ///< NumRandomInitial, NumDecimalPlaces, MaxUnitDivisions
};

/// Reads the matrix file, writes the report heading, shows the progress
/// heading, runs the search (a report row per replicate as it ends, a
/// progress mark as it begins) and writes the rest of the report. Leaves
/// the progress bar's console line open; closes no file. `move` is the grid
/// move of every sweep and `workers` the threads the replicates run on
/// (RunSearch); whatever they are, the report, the console and the
/// generator see the same.
void DoAnalyzeInput(MolbrintRun& run, Console& console, std::mt19937& generator, const MoveFunction& move,
                    unsigned workers);
