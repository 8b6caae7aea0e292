#pragma once
// The order of a run's replicates while several are under way at once.
//
// Replicates are claimed in number order, and each draws its random numbers
// while it holds the claim, so replicate k gets the k-th draws of
// the generator whichever thread runs it. Finished replicates are taken back
// in number order, so the report and the best see them exactly as in a run
// of one replicate after the other. While the grid may still be refined
// (UnitDivisions below MaxUnitDivisions) nothing is claimed until the
// replicate under way has finished: each replicate starts on the grid the
// one before it left.
//
// Memory is fixed: no replicate is claimed more than kReplicateWindow
// replicates ahead of the oldest one not yet taken back.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "fitting/replicate.h"

/// Replicates that may be under way or finished ahead of the oldest one not
/// yet taken back.
constexpr int kReplicateWindow = 64;

/// A replicate to run: its number, its start and the grid it starts on.
struct ClaimedReplicate {
  int16_t RandomIndex = 0;
  ReplicateStart start;
  int16_t UnitDivisions = 0;
};

/// What the queue has to tell since the last look, in replicate order.
struct QueueNews {
  int16_t first_begun = 1;  ///< replicates first_begun..last_begun were claimed
  int16_t last_begun = 0;
  std::vector<std::pair<int16_t, ReplicateOutcome>> ended;  ///< replicates taken back

  bool Empty() const { return first_begun > last_begun && ended.empty(); }
};

class ReplicateQueue {
 public:
  ReplicateQueue(int16_t NumRandomInitial, int16_t MaxUnitDivisions);

  /// The next replicate, its start drawn from `generator`; waits while the
  /// window is full or the replicate under way may still refine the grid.
  /// Nothing once every replicate has been claimed.
  std::optional<ClaimedReplicate> Claim(std::mt19937& generator);

  /// Hands back the outcome of a claimed replicate.
  void Finish(int16_t RandomIndex, const ReplicateOutcome& outcome);

  /// Waits for news: the replicates claimed since the last call, and the
  /// finished replicates that are next in number order. Empty news only once
  /// every replicate has been taken back.
  QueueNews Take();

 private:
  struct Slot {
    bool done = false;
    ReplicateOutcome outcome;
  };

  const int16_t last_;
  const int16_t MaxUnitDivisions_;
  std::mutex mutex_;
  std::condition_variable claimable_;  // for workers: window space, grid settled, or nothing left
  std::condition_variable news_;       // for the taker: a claim or a finish
  int16_t UnitDivisions_ = kFirstUnitDivisions;
  int16_t next_claim_ = 1;
  int16_t next_announce_ = 1;
  int16_t next_take_ = 1;
  int16_t under_way_ = 0;
  std::array<Slot, kReplicateWindow> slots_{};
};
