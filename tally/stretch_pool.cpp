#include "tally/stretch_pool.h"

#include <system_error>

// Locking. One mutex guards the piece under way: the read function, how
// many stretches it has, how many are known, claimed and not yet read, and
// the stop mark. A stretch is claimed under the mutex and read without it,
// each by one thread only, and its reader writes nothing shared but its own
// LayoutReader; what it reads was written before MakeKnown took the mutex,
// so whichever thread claims it sees it whole. Workers wait on `known_` for a known stretch that nobody has
// claimed, or for the stop; the caller waits on `done_`, in ReadTheRest
// only, for the last claimed stretch to be read.
//
// Why it cannot deadlock: reading a stretch never waits for anything. The
// caller waits only after it has made every stretch known and claimed every
// one that was left, so it waits for stretches already being read, and the
// thread that reads the last of them wakes it. A worker waits only while
// nothing is left to claim, and MakeKnown and the destructor wake every worker.

StretchPool::StretchPool(std::size_t count) {
  // A worker the system will not start (no memory or threads left) is one
  // fewer: the caller reads every stretch no worker claims, so fewer
  // workers change the pace, never the tallies.
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error&) {
  }
}

StretchPool::~StretchPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  known_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void StretchPool::Begin(std::size_t count, const std::function<void(std::size_t)>& read) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_ = &read;
  count_ = count;
  known_count_ = 0;
  claimed_ = 0;
  unread_ = count;
}

void StretchPool::MakeKnown(std::size_t known_count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    known_count_ = known_count;
  }
  known_.notify_all();
}

void StretchPool::ReadTheRest() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (claimed_ < count_) ReadOne(lock);
  done_.wait(lock, [this] { return unread_ == 0; });
}

// Claims the next stretch, reads it without the lock, and counts it read.
void StretchPool::ReadOne(std::unique_lock<std::mutex>& lock) {
  const std::size_t k = claimed_++;
  lock.unlock();
  (*read_)(k);
  lock.lock();
  if (--unread_ == 0) done_.notify_all();
}

void StretchPool::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    known_.wait(lock, [this] { return stopping_ || claimed_ < known_count_; });
    if (stopping_) return;
    ReadOne(lock);
  }
}
