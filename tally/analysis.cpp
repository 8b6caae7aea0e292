#include <vector>

#include "tally/alignment_reader.h"
#include "tally/matrix_file.h"
#include "tally/tally_report.h"
#include "tally/tessivar_run.h"

void DoAnalyzeInput(TessivarRun& run) {
  AlignmentReader reader;
  std::vector<char> buffer(1 << 20);
  while (std::size_t got = run.MyInput.Read(buffer.data(), buffer.size()))
    reader.Feed(std::string_view(buffer.data(), got));
  reader.Finish();

  run.MyOutput.Write(TallyReport(reader.Tally()));
  run.MyMatrixOutput.Write(MatrixFileText(reader.Tally()));
}
