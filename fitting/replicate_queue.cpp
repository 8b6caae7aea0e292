#include "fitting/replicate_queue.h"

// Locking. One mutex guards all the queue's state: the counters of claims,
// announcements and takes, the replicates under way, the grid and the slots
// of finished outcomes. The generator is drawn from only while the mutex is
// held, so draws go to replicates in claim order. Workers wait on
// `claimable_` for window space and a settled grid (or for nothing left to
// claim); the one taker waits on `news_` for a claim not yet announced or
// for the next replicate in number order to be done. Nobody holds the mutex
// while running a replicate or while the observer is called, and every
// change that can make a waiter's condition true notifies its variable after
// it (Claim: news_; Finish: both; Take: claimable_).
//
// Why it cannot deadlock: while any replicate is under way, it finishes
// without waiting for anything, and its Finish wakes everyone. While none is
// under way, the grid is settled, so a worker can claim unless the window is
// full; and a full window with nothing under way means replicate next_take_
// is done, so the taker can take and make room. Each state thus leaves some
// waiter a condition that holds.

ReplicateQueue::ReplicateQueue(int16_t NumRandomInitial, int16_t MaxUnitDivisions)
    : last_(NumRandomInitial), MaxUnitDivisions_(MaxUnitDivisions) {}

std::optional<ClaimedReplicate> ReplicateQueue::Claim(std::mt19937& generator) {
  std::unique_lock lock(mutex_);
  claimable_.wait(lock, [this] {
    if (next_claim_ > last_) return true;
    const bool grid_settled = UnitDivisions_ >= MaxUnitDivisions_ || under_way_ == 0;
    return grid_settled && next_claim_ < next_take_ + kReplicateWindow;
  });
  if (next_claim_ > last_) return std::nullopt;
  ClaimedReplicate claim;
  claim.RandomIndex = next_claim_++;
  claim.start = StartFromDraws(DrawReplicate(generator));
  claim.UnitDivisions = UnitDivisions_;
  ++under_way_;
  lock.unlock();
  news_.notify_one();
  return claim;
}

void ReplicateQueue::Finish(int16_t RandomIndex, const ReplicateOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[RandomIndex % kReplicateWindow];
    slot.outcome = outcome;
    slot.done = true;
    --under_way_;
    // Only a replicate that ran alone can have refined the grid.
    if (outcome.UnitDivisions > UnitDivisions_) UnitDivisions_ = outcome.UnitDivisions;
  }
  claimable_.notify_all();
  news_.notify_one();
}

QueueNews ReplicateQueue::Take() {
  QueueNews news;
  {
    std::unique_lock lock(mutex_);
    news_.wait(lock, [this] {
      return next_announce_ < next_claim_ || next_take_ > last_ || slots_[next_take_ % kReplicateWindow].done;
    });
    news.first_begun = next_announce_;
    news.last_begun = static_cast<int16_t>(next_claim_ - 1);
    next_announce_ = next_claim_;
    for (; next_take_ <= last_ && slots_[next_take_ % kReplicateWindow].done; ++next_take_) {
      Slot& slot = slots_[next_take_ % kReplicateWindow];
      news.ended.emplace_back(next_take_, slot.outcome);
      slot.done = false;
    }
  }
  if (!news.ended.empty()) claimable_.notify_all();
  return news;
}
