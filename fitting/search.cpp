/*
 * Runs a search's replicates on worker threads and reduces their outcomes to one best result. Each
 * worker loops through claiming from a shared queue, running the replicate and handing back its
 * outcome. The calling thread meanwhile takes outcomes in number order, reports them and folds
 * them into the best, which needs no lock because no worker touches it.
 */
#include "fitting/search.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "fitting/replicate_queue.h"

bool TakeIfBest(SearchResult& best, int16_t RandomIndex, double BigD, const AminoAcidTable& TAI) {
  // The negated less-than also turns away a NaN BigD.
  if (!(BigD < best.OverallBestBigD - kDScoreTolerance)) return false;
  best.OverallBestBigD = BigD;
  best.BestTAI = TAI;
  best.best_replicate = RandomIndex;
  return true;
}

void ShiftToMeanZero(AminoAcidTable& TAI) {
  double sum = 0.0;
  for (int a = 1; a <= kNumAminoAcids; ++a) sum = sum + TAI[a];
  const double AverageTAI = sum / kNumAminoAcids;
  for (int a = 1; a <= kNumAminoAcids; ++a) TAI[a] = TAI[a] - AverageTAI;
}

void FoldReplicate(SearchObserver& observer, SearchResult& best, int16_t RandomIndex, const ReplicateOutcome& outcome) {
  if (!outcome.finished) {
    observer.ReplicateUnfinished(RandomIndex);
    return;
  }
  observer.ReplicateFinished(RandomIndex, outcome.BigD);
  TakeIfBest(best, RandomIndex, outcome.BigD, outcome.TAI);
}

std::optional<SearchResult> BestOfRun(SearchResult best) {
  if (best.best_replicate == 0) return std::nullopt;
  ShiftToMeanZero(best.BestTAI);
  return best;
}

unsigned DefaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return cores > 0 ? cores : 1;
}

std::optional<SearchResult> RunSearch(const ObservedTables& observed, const RunParameters& parameters,
                                      std::mt19937& generator, SearchObserver& observer, const MoveFunction& move,
                                      unsigned workers) {
  ReplicateQueue queue(parameters.NumRandomInitial, parameters.MaxUnitDivisions);
  // Declared after the queue, so the threads are joined before the queue they use is destroyed.
  std::vector<std::jthread> threads;
  // 8 workers for 3 replicates become 3, as the others would find nothing to claim; 0 becomes 1.
  const unsigned useful = std::max(1u, std::min(workers, static_cast<unsigned>(parameters.NumRandomInitial)));
  for (unsigned w = 0; w < useful; ++w)
    threads.emplace_back([&] {
      while (const std::optional<ClaimedReplicate> claim = queue.Claim(generator))
        queue.Finish(claim->RandomIndex, RunReplicate(observed, claim->start, claim->UnitDivisions,
                                                      parameters.MaxUnitDivisions, move));
    });

  // This thread only reports, in replicate order, and folds the best.
  SearchResult best;
  for (QueueNews news = queue.Take(); !news.Empty(); news = queue.Take()) {
    // Begins go out before ends, because a replicate claimed and finished between two takes is in
    // both lists.
    for (int16_t RandomIndex = news.first_begun; RandomIndex <= news.last_begun; ++RandomIndex)
      observer.ReplicateBegins(RandomIndex);
    for (const auto& [RandomIndex, outcome] : news.ended) FoldReplicate(observer, best, RandomIndex, outcome);
  }
  return BestOfRun(best);
}
