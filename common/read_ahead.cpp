#include "common/read_ahead.h"

#include <sys/mman.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kBuffers = 3;
// The buffers lie in one block of whole huge pages: a page fault for every
// 4 kB that the first reads fill would cost about a tenth of the reading.
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kBlockSize = (kPieceSize * kBuffers + kHugePage - 1) / kHugePage * kHugePage;

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

// Fills `buffer` as far as the file allows; short only at the end of the file.
std::size_t ReadPiece(InputFile& file, char* buffer) {
  std::size_t filled = 0;
  while (filled < kPieceSize) {
    const std::size_t got = file.Read(buffer + filled, kPieceSize - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

void ReadInPieces(InputFile& file, const std::function<void(std::string_view)>& consume) {
  // Not cleared first: every byte handed over has been read into it, and
  // clearing would touch every page on the caller's thread before the first read.
  const std::unique_ptr<char, FreeBlock> block(static_cast<char*>(std::aligned_alloc(kHugePage, kBlockSize)));
  if (!block) throw std::bad_alloc();
  madvise(block.get(), kBlockSize, MADV_HUGEPAGE);  // only a hint: without huge pages it reads as well
  std::array<char*, kBuffers> buffers;
  for (std::size_t k = 0; k < kBuffers; ++k) buffers[k] = block.get() + k * kPieceSize;
  std::array<std::size_t, kBuffers> sizes{};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t filled = 0;    // pieces read so far
  std::size_t consumed = 0;  // pieces handed over and done with

  // Piece k goes into buffer k % kBuffers once piece k - kBuffers is done
  // with; an empty piece marks the end of the file.
  //
  // Locking. The mutex guards the two counters and the sizes; the buffers
  // themselves pass between the threads by the counters: buffer k % kBuffers
  // is the reading thread's while it fills piece k (filled == k, and fewer
  // than kBuffers pieces waiting), and the caller's from filled > k until
  // consumed > k. The reading thread waits on `changed` for a free buffer,
  // the caller for the next piece; each side notifies after every change of
  // its counter.
  //
  // Why it cannot deadlock: the reading thread waits only while kBuffers
  // pieces are filled and not yet consumed, and then the caller has a piece
  // to take; the caller waits only when it has consumed every filled piece,
  // and then a buffer is free. Reading and consuming wait for nothing else,
  // and the reading thread ends after the empty piece, which the caller
  // stops at, so the join returns.
  std::thread reader([&] {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return filled - consumed < kBuffers; });
      }
      const std::size_t got = ReadPiece(file, buffers[k % kBuffers]);
      {
        std::lock_guard<std::mutex> lock(mutex);
        sizes[k % kBuffers] = got;
        ++filled;
      }
      changed.notify_all();
      if (got == 0) return;
    }
  });

  for (std::size_t k = 0;; ++k) {
    std::size_t got;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return filled > k; });
      got = sizes[k % kBuffers];
    }
    if (got == 0) break;
    consume(std::string_view(buffers[k % kBuffers], got));
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++consumed;
    }
    changed.notify_all();
  }
  reader.join();
}
