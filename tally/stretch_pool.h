#pragma once
// Threads that read the stretches of a piece while the caller is still
// cutting it: the caller makes each stretch known as soon as it has found
// where it ends, then reads what is left itself. Each stretch is read by
// whichever thread claims it first, so a worker that the system keeps
// waiting holds up one stretch at most.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class StretchPool {
 public:
  /// Starts `count` worker threads, which wait for stretches.
  explicit StretchPool(std::size_t count);
  /// Stops the workers; called between pieces, when none is reading.
  ~StretchPool();
  StretchPool(const StretchPool&) = delete;
  StretchPool& operator=(const StretchPool&) = delete;

  /// Begins a piece of `count` stretches, none of them known yet, each to
  /// be read by read(k); `read` must outlive ReadTheRest.
  void Begin(std::size_t count, const std::function<void(std::size_t)>& read);

  /// Makes the first `known_count` stretches known to the workers.
  void MakeKnown(std::size_t known_count);

  /// Reads, on this thread, every stretch no worker has claimed, then waits
  /// until the workers have read theirs. Every stretch must be known.
  void ReadTheRest();

 private:
  void ReadOne(std::unique_lock<std::mutex>& lock);
  void Serve();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable known_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* read_ = nullptr;
  std::size_t count_ = 0;
  std::size_t known_count_ = 0;
  std::size_t claimed_ = 0;
  std::size_t unread_ = 0;
  bool stopping_ = false;
};
