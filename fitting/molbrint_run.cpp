#include "fitting/molbrint_run.h"

#include <optional>
#include <string>

#include "fitting/fitting_report.h"
#include "fitting/identifiability.h"
#include "fitting/matrix_intake.h"
#include "fitting/progress_bar.h"
#include "fitting/search.h"

namespace {

// Progress marks to the console, replicate rows to the report, each at the
// moment the search reaches it.
class ReportingObserver : public SearchObserver {
 public:
  ReportingObserver(Console& console, OutputFile& report, const RunParameters& parameters)
      : console_(console), report_(report), parameters_(parameters) {}

  void ReplicateBegins(int16_t RandomIndex) override {
    if (WritesProgressMark(RandomIndex, parameters_.NumRandomInitial)) console_.Write(kProgressMark);
  }
  void ReplicateFinished(int16_t RandomIndex, double BigD) override {
    report_.Write(ReplicateRow(RandomIndex, BigD));
    ++finished_;
  }
  void ReplicateUnfinished(int16_t RandomIndex) override { report_.Write(UnfinishedReplicateRow(RandomIndex)); }

  int32_t Finished() const { return finished_; }

 private:
  Console& console_;
  OutputFile& report_;
  const RunParameters& parameters_;
  int32_t finished_ = 0;
};

}  // namespace

void DoAnalyzeInput(MolbrintRun& run, Console& console, std::mt19937& generator, const MoveFunction& move,
                    unsigned workers) {
  const std::string matrix_file = run.MyInput.ReadAll();
  run.MyOutput.Write(ReportHeading());
  const ObservedTables observed = ReadObservedTables(matrix_file);

  console.Write(ProgressHeading(run.parameters.NumRandomInitial));
  ReportingObserver observer(console, run.MyOutput, run.parameters);
  const std::optional<SearchResult> best = RunSearch(observed, run.parameters, generator, observer, move, workers);

  if (best) {
    run.MyOutput.Write(ClosingSections(best->OverallBestBigD, best->BestTAI, observed));
    return;
  }
  run.MyOutput.Write(NoBestReplicateSection());
  // Replicates that finished without beating the starting best need no
  // explanation from the counts; replicates that could not finish do.
  if (observer.Finished() == 0) run.MyOutput.Write(IdentifiabilityText(DiagnoseIdentifiability(observed.NAB)));
}
