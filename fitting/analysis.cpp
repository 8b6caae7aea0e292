/*
 * Takes one run from the matrix text to the finished report. The text is read whole and parsed
 * once into tables, the search runs over them, and an observer turns the search's events into
 * console marks and report rows as they come. What closes the report depends on the outcome: the
 * sections for a best result, or a section saying there is none, followed by a diagnosis of the
 * counts when no replicate finished.
 */
#include <optional>
#include <string>

#include "fitting/fitting_report.h"
#include "fitting/identifiability.h"
#include "fitting/matrix_intake.h"
#include "fitting/molbrint_run.h"
#include "fitting/progress_bar.h"

namespace {

// Progress marks to the console, replicate rows to the report, each at the
// moment the search reaches it.
class ReportingObserver : public SearchObserver {
 public:
  ReportingObserver(Console& console, OutputFile& report, int16_t NumRandomInitial)
      : console_(console), report_(report), NumRandomInitial_(NumRandomInitial) {}

  void ReplicateBegins(int16_t RandomIndex) override {
    if (WritesProgressMark(RandomIndex, NumRandomInitial_)) console_.Write(kProgressMark);
  }
  void ReplicateFinished(int16_t RandomIndex, double BigD) override {
    report_.Write(ReplicateRow(RandomIndex, BigD));
    ++finished_;
  }
  // An unfinished replicate gets its row but leaves finished_ alone, so Finished() stays 0 when no
  // replicate could finish.
  void ReplicateUnfinished(int16_t RandomIndex) override { report_.Write(UnfinishedReplicateRow(RandomIndex)); }

  int32_t Finished() const { return finished_; }

 private:
  Console& console_;
  OutputFile& report_;
  int16_t NumRandomInitial_;
  int32_t finished_ = 0;
};

}  // namespace

void DoAnalyzeInput(MolbrintRun& run, Console& console, std::mt19937& generator, const MoveFunction& move,
                    unsigned workers) {
  const std::string matrixFile = run.MyInput.ReadAll();
  run.MyOutput.Write(ReportHeading());
  const ObservedTables observed = ReadObservedTables(matrixFile);

  const int16_t N = run.Parameters.NumRandomInitial;
  console.Write(ProgressHeading(N));
  ReportingObserver observer(console, run.MyOutput, N);
  // A worker count of 0 or 1 takes the plain search; the parallel one starts at 2.
  const std::optional<SearchResult> best = (workers > 1)
                                               ? RunSearchParallel(observed, run.Parameters, generator, observer, move, workers)
                                               : RunSearch(observed, run.Parameters, generator, observer, move);

  if (best) {
    run.MyOutput.Write(ClosingSections(best->OverallBestBigD, best->BestTAI, observed));
    return;
  }
  run.MyOutput.Write(NoBestReplicateSection());
  // Replicates that finished without beating the starting best need no
  // explanation from the counts; replicates that could not finish do.
  if (observer.Finished() == 0) run.MyOutput.Write(IdentifiabilityText(DiagnoseIdentifiability(observed.NAB)));
}
