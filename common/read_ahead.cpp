#include "common/read_ahead.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPieceSize = 1 << 20;
// Enough for the piece being handed over, pieces still kept by the
// consumer's threads, and one being read ahead.
constexpr std::size_t kBuffers = 6;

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

void ReadInPieces(InputFile& file, const std::function<void(FilePiece)>& consume) {
  // Not cleared first: every byte handed over has been read into it.
  std::array<std::unique_ptr<char[]>, kBuffers> buffers;
  for (auto& buffer : buffers) buffer = std::make_unique_for_overwrite<char[]>(kPieceSize);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> free_buffers;  // not kept by anyone
  for (std::size_t k = 0; k < kBuffers; ++k) free_buffers.push_back(k);
  struct Filled {
    std::size_t buffer;
    std::size_t size;  // 0 marks the end of the file
  };
  std::deque<Filled> filled;  // read and not yet handed over, in file order

  std::thread reader([&] {
    for (;;) {
      std::size_t buffer;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !free_buffers.empty(); });
        buffer = free_buffers.back();
        free_buffers.pop_back();
      }
      const std::size_t got = ReadPiece(file, buffers[buffer].get());
      {
        std::lock_guard<std::mutex> lock(mutex);
        filled.push_back({buffer, got});
      }
      changed.notify_all();
      if (got == 0) return;
    }
  });

  for (;;) {
    Filled piece;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return !filled.empty(); });
      piece = filled.front();
      filled.pop_front();
    }
    // The buffer goes back to the reading thread when the last copy of the
    // hold is dropped, on whichever thread that happens.
    // It notifies under the lock, so that the wait for the last buffer below
    // cannot return while the notification is still under way.
    std::shared_ptr<const void> hold(buffers[piece.buffer].get(), [&, buffer = piece.buffer](const void*) {
      std::lock_guard<std::mutex> lock(mutex);
      free_buffers.push_back(buffer);
      changed.notify_all();
    });
    if (piece.size == 0) break;
    consume(FilePiece{std::string_view(buffers[piece.buffer].get(), piece.size), std::move(hold)});
  }
  reader.join();
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return free_buffers.size() == kBuffers; });
}
