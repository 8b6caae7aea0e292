#include "tally/tessivar_run.h"

#include <algorithm>
#include <thread>

#include "common/read_ahead.h"
#include "tally/alignment_reader.h"
#include "tally/matrix_file.h"
#include "tally/tally_report.h"

namespace {

// Genes are independent, so the reading spreads over every core; beyond a
// few, the copy of the file out of the page cache sets the pace anyway.
constexpr unsigned kMostThreads = 8;

int ThreadsForReading() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
}

}  // namespace

void DoAnalyzeInput(TessivarRun& run) {
  AlignmentReader reader(ThreadsForReading());
  ReadInPieces(run.MyInput, [&reader](std::string_view piece) { reader.Feed(piece); });
  reader.Finish();

  run.MyOutput.Write(TallyReport(reader.Tally()));
  run.MyMatrixOutput.Write(MatrixFileText(reader.Tally()));
}
