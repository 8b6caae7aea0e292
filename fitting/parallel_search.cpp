#include "fitting/parallel_search.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A replicate run by a worker, waiting to be folded in order.
struct FinishedReplicate {
  bool done = false;
  ReplicateOutcome outcome;
  AminoAcidTable TAI{};
};

// What the workers and the calling thread share, all of it under `mutex`.
struct ReplicateQueue {
  std::mutex mutex;
  std::condition_variable claimable;  // a worker may claim: window space, or nothing left
  std::condition_variable news;       // for the calling thread: a claim or a finish
  int32_t nextClaim = 0;              // next replicate number to claim
  int32_t nextFold = 0;               // oldest replicate not yet folded
  std::array<FinishedReplicate, kReplicateWindow> slots{};
};

void FoldReplicate(SearchObserver& observer, SearchResult& best, int16_t RandomIndex, const ReplicateOutcome& outcome,
                   const AminoAcidTable& TAI) {
  if (!outcome.Finished) {
    observer.ReplicateUnfinished(RandomIndex);
    return;
  }
  observer.ReplicateFinished(RandomIndex, outcome.BigD);
  TakeIfBest(best, RandomIndex, outcome.BigD, TAI);
}

// Replicates first..last, whose grid no longer changes, on `workers` threads.
void RunIndependentReplicates(const ObservedTables& observed, const RunParameters& parameters,
                              std::mt19937& generator, SearchObserver& observer, const MoveFunction& move,
                              unsigned workers, int16_t first, int16_t last, int16_t UnitDivisions,
                              SearchResult& best) {
  ReplicateQueue queue;
  queue.nextClaim = first;
  queue.nextFold = first;

  auto work = [&] {
    for (;;) {
      std::unique_lock lock(queue.mutex);
      queue.claimable.wait(
          lock, [&] { return queue.nextClaim > last || queue.nextClaim < queue.nextFold + kReplicateWindow; });
      if (queue.nextClaim > last) return;
      const int32_t k = queue.nextClaim++;
      // Drawn while the claim is held: replicate k gets the k-th 38 draws.
      const ReplicateDraws draws = DrawReplicate(generator);
      lock.unlock();
      queue.news.notify_one();

      ReplicateStart start = StartFromDraws(draws);
      int16_t ownUnitDivisions = UnitDivisions;  // at its finest: the replicate leaves it alone
      const ReplicateOutcome outcome =
          RunReplicate(observed, start.AAOrder, start.TAI, ownUnitDivisions, parameters.MaxUnitDivisions, move);

      lock.lock();
      FinishedReplicate& slot = queue.slots[k % kReplicateWindow];
      slot.outcome = outcome;
      slot.TAI = start.TAI;
      slot.done = true;
      lock.unlock();
      queue.news.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);

  // The calling thread reports, in replicate order: marks as replicates are
  // claimed, rows and the best as the oldest unfolded ones finish.
  std::array<FinishedReplicate, kReplicateWindow> ready;
  int32_t announced = first;
  while (announced <= last || queue.nextFold <= last) {
    int32_t claimed = 0;
    int32_t firstReady = 0;
    int count = 0;
    {
      std::unique_lock lock(queue.mutex);
      queue.news.wait(lock, [&] {
        return announced < queue.nextClaim ||
               (queue.nextFold <= last && queue.slots[queue.nextFold % kReplicateWindow].done);
      });
      claimed = queue.nextClaim;
      firstReady = queue.nextFold;
      while (queue.nextFold <= last && queue.slots[queue.nextFold % kReplicateWindow].done) {
        FinishedReplicate& slot = queue.slots[queue.nextFold % kReplicateWindow];
        ready[count++] = slot;
        slot.done = false;
        ++queue.nextFold;
      }
    }
    if (count > 0) queue.claimable.notify_all();
    for (; announced < claimed; ++announced) observer.ReplicateBegins(static_cast<int16_t>(announced));
    for (int i = 0; i < count; ++i)
      FoldReplicate(observer, best, static_cast<int16_t>(firstReady + i), ready[i].outcome, ready[i].TAI);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

unsigned DefaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

std::optional<SearchResult> RunSearchParallel(const ObservedTables& observed, const RunParameters& parameters,
                                              std::mt19937& generator, SearchObserver& observer,
                                              const MoveFunction& move, unsigned workers) {
  SearchResult best;
  int16_t UnitDivisions = kFirstUnitDivisions;
  const int16_t N = parameters.NumRandomInitial;
  int16_t RandomIndex = 1;
  // One after the other while a replicate may still refine the grid for the
  // ones after it.
  for (; RandomIndex <= N; ++RandomIndex) {
    if (UnitDivisions >= parameters.MaxUnitDivisions && workers > 1 && RandomIndex < N) break;
    observer.ReplicateBegins(RandomIndex);
    ReplicateStart start = StartFromDraws(DrawReplicate(generator));
    const ReplicateOutcome outcome =
        RunReplicate(observed, start.AAOrder, start.TAI, UnitDivisions, parameters.MaxUnitDivisions, move);
    FoldReplicate(observer, best, RandomIndex, outcome, start.TAI);
  }
  if (RandomIndex <= N) {
    const unsigned useful = std::min<unsigned>(workers, static_cast<unsigned>(N - RandomIndex + 1));
    RunIndependentReplicates(observed, parameters, generator, observer, move, useful, RandomIndex, N, UnitDivisions,
                             best);
  }
  if (best.BestReplicate == 0) return std::nullopt;
  ShiftToMeanZero(best.BestTAI);
  return best;
}
