// Work on blocks of patterns shared among threads, with the sums of every
// block added to the totals in block order: the same numbers on any number
// of threads. And items that write apart, each to its own place, taken one
// at a time by whichever thread is free.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace asym_native {

// Each thread makes its own state with make(); state.Run(start, stop) does
// patterns start to stop and state.Commit(start, stop) adds them to the
// totals, one block at a time in block order.
template <typename Make>
void InBlocks(std::size_t patterns, std::size_t block, int threads, Make make) {
    const std::size_t blocks = (patterns + block - 1) / block;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t committed = 0;
    auto work = [&] {
        auto state = make();
        for (std::size_t number; (number = next.fetch_add(1)) < blocks;) {
            const std::size_t start = number * block;
            const std::size_t stop = std::min(start + block, patterns);
            state.Run(start, stop);
            std::unique_lock lock(mutex);
            turn.wait(lock, [&] { return committed == number; });
            state.Commit(start, stop);
            ++committed;
            lock.unlock();
            turn.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

// Each thread makes its own state with make(); state.Do(item) does one of
// items 0 to count - 1, each once, in no fixed order: for work whose items
// add nothing together.
template <typename Make>
void EachApart(std::size_t count, int threads, Make make) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        auto state = make();
        for (std::size_t item; (item = next.fetch_add(1)) < count;) state.Do(item);
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

}  // namespace asym_native
