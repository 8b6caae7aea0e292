#pragma once
// What one run of Tessivar holds from the dialogue to the closing question.

#include "common/files.h"

struct TessivarRun {
  InputFile MyInput;         ///< the alignment, open for reading
  OutputFile MyOutput;       ///< the tally report
  OutputFile MyMatrixOutput; ///< the substitution matrix file
};

/// Reads the whole alignment, then writes the tally report and the matrix
/// file. Writes nothing before the input is read and nothing to the console;
/// closes no file.
void DoAnalyzeInput(TessivarRun& run);
