/*
 * Feeds the input piece by piece into one reader, then writes the report and the substitution
 * matrix from its tally.
 */
#include "common/read_ahead.h"
#include "tally/alignment_reader.h"
#include "tally/matrix_file.h"
#include "tally/tally_report.h"
#include "tally/tessivar_run.h"

void DoAnalyzeInput(TessivarRun& run) {
  AlignmentReader reader;
  // Captured by reference, so every piece adds to the same reader.
  ReadInPieces(run.MyInput, [&reader](std::string_view piece) { reader.Feed(piece); });
  reader.Finish();

  run.MyOutput.Write(TallyReport(reader.Tally()));
  run.MyMatrixOutput.Write(MatrixFileText(reader.Tally()));
}
