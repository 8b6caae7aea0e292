#include "common/read_ahead.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kBuffers = 3;

// Fills `buffer` as far as the file allows; short only at the end of the file.
std::size_t ReadPiece(InputFile& file, std::vector<char>& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t got = file.Read(buffer.data() + filled, buffer.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

void ReadInPieces(InputFile& file, const std::function<void(std::string_view)>& consume) {
  std::array<std::vector<char>, kBuffers> buffers;
  for (auto& buffer : buffers) buffer.resize(kPieceSize);
  std::array<std::size_t, kBuffers> sizes{};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t filled = 0;    // pieces read so far
  std::size_t consumed = 0;  // pieces handed over and done with

  // Piece k goes into buffer k % kBuffers once piece k - kBuffers is done
  // with; an empty piece marks the end of the file.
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
    consume(std::string_view(buffers[k % kBuffers].data(), got));
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++consumed;
    }
    changed.notify_all();
  }
  reader.join();
}
