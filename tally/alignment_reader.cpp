#include "tally/alignment_reader.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "common/failure.h"

// Speed: the reader is meant to keep up with copying the file, so the two
// sequence loops do a fixed amount of work per character, without a branch
// on the character. They apply CountSymbol in a form that needs no test:
//
// - An sp. 1 symbol is stored at its position, as the row it stands for in
//   the site table; a skipped character is stored there too and then
//   overwritten, because the position does not move on.
// - An sp. 2 symbol b at position k counts one cell, sites_[a][b], where a is
//   the sp. 1 symbol at k (kNoPartner beyond the sp. 1 sequence). A skipped
//   character counts into column kIndexGap or kIndexOther, which nothing reads.
// - An sp. 1 symbol a that turns out to have no partner counts sites_[a][0]
//   when its gene ends.
//
// So every counted symbol of sp. 1 lies in exactly one cell of row a, and
// every counted symbol of sp. 2 in exactly one cell of column b, and
// MoveCountsTo applies CountSymbol once per symbol and site held in a cell.

namespace {

constexpr std::size_t kInitialSequence1Capacity = 10000;

// What every byte does in the sequence loops, worked out once from the
// alphabet: the column it counts in (its index), how far it moves the position
// on (1 for a counted symbol, else 0), and, as an sp. 1 symbol, the offset of
// its row in the site table.
struct ByteTables {
  std::array<uint8_t, 256> column{};
  std::array<uint8_t, 256> advance{};
  std::array<uint16_t, 256> row{};
};

constexpr ByteTables MakeByteTables(int row_length) {
  ByteTables tables;
  for (int c = 0; c < 256; ++c) {
    const int16_t n = kLetterTable[c];
    const bool counted = n <= kIndexX;
    tables.column[c] = static_cast<uint8_t>(n);
    tables.advance[c] = counted ? 1 : 0;
    tables.row[c] = static_cast<uint16_t>(counted ? n * row_length : 0);
  }
  return tables;
}

/// Where a sequence ends in [next, end): at its ">", or at `end` if it goes on.
const char* FindEndOfSequence(const char* next, const char* end) {
  const void* found = std::memchr(next, '>', static_cast<std::size_t>(end - next));
  return found ? static_cast<const char*>(found) : end;
}

/// Where a header line ends in [next, end): at its first CR or LF, or at `end`.
/// A file of short genes is largely headers, so eight bytes are looked at at
/// once.
const char* FindLineEnd(const char* next, const char* end) {
  constexpr uint64_t kEveryByte = 0x0101010101010101u;
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  // The high bit of every zero byte of `word`, and perhaps of bytes above
  // the first zero byte (where a borrow runs on), never of bytes below it.
  const auto zero_bytes = [](uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; };
  for (uint64_t word; end - next >= 8; next += 8) {
    std::memcpy(&word, next, sizeof word);
    const uint64_t found = zero_bytes(word ^ (kEveryByte * '\n')) | zero_bytes(word ^ (kEveryByte * '\r'));
    if constexpr (std::endian::native == std::endian::little) {
      if (found != 0) return next + std::countr_zero(found) / 8;
    } else if (found != 0) {
      break;
    }
  }
  while (next != end && *next != '\n' && *next != '\r') ++next;
  return next;
}

/// The lengths of the sequences, like every count of the tallies, are 32-bit.
void CheckCount(int64_t count, std::source_location where = std::source_location::current()) {
  if (count > INT32_MAX) RuntimeError(kErrorOverflow, "integer overflow", where);
}

void AddCount(int32_t& count, int64_t more, std::source_location where = std::source_location::current()) {
  CheckCount(count + more, where);
  count = static_cast<int32_t>(count + more);
}

// The layout of the file, in one place for reading and for finding stretch
// starts: consumes what `state` takes from [next, end), hands a sequence's
// characters (without its ">") to `read`, and returns where the next step
// begins.
//
// A header ends at its first CR or LF. The LF of a CRLF is left to the
// sequence that follows, where it is skipped like any other non-symbol: every
// header is followed by a sequence, so the tallies come out the same as if the
// pair were taken together, and a CR and LF split between pieces needs no state.
template <typename ReadSequence>
const char* Step(ReadingState& state, const char* next, const char* end, ReadSequence&& read) {
  switch (state) {
    case ReadingState::kLeadingMarker:
      state = ReadingState::kLeadingHeader;
      return next + 1;
    case ReadingState::kLeadingHeader:
    case ReadingState::kSequence2Header:
    case ReadingState::kGeneHeader: {
      const char* const line_end = FindLineEnd(next, end);
      if (line_end == end) return end;
      state = state == ReadingState::kSequence2Header ? ReadingState::kSequence2 : ReadingState::kSequence1;
      return line_end + 1;
    }
    case ReadingState::kSequence1:
    case ReadingState::kSequence2: {
      const char* const stop = FindEndOfSequence(next, end);
      read(state, next, stop, stop != end);
      if (stop == end) return end;
      state = state == ReadingState::kSequence1 ? ReadingState::kSequence2Header : ReadingState::kGeneHeader;
      return stop + 1;
    }
  }
  return end;
}

// In the header of a gene's sp. 1 sequence a reader only looks for the line
// end, after which a new gene begins; so it does not matter how much of the
// header it has read.
bool AtStretchStart(ReadingState state) {
  return state == ReadingState::kLeadingHeader || state == ReadingState::kGeneHeader;
}

}  // namespace

constexpr ByteTables kBytes = MakeByteTables(StretchReader::kSiteColumns);

void StretchReader::Feed(std::string_view piece) {
  const char* next = piece.data();
  const char* const end = next + piece.size();
  while (next != end) {
    next = Step(state_, next, end, [this](ReadingState sequence, const char* from, const char* stop, bool ends) {
      if (sequence == ReadingState::kSequence1) {
        ReadSequence1(from, stop);
      } else {
        ReadSequence2(from, stop);
        if (ends) EndGene();
      }
    });
  }
}

void StretchReader::Finish() {
  if (state_ == ReadingState::kSequence1 || state_ == ReadingState::kSequence2Header ||
      state_ == ReadingState::kSequence2)
    EndGene();
  state_ = ReadingState::kGeneHeader;
}

void StretchReader::ReadSequence1(const char* next, const char* stop) {
  // Each character adds at most one symbol, so this much room is enough.
  const auto needed = static_cast<std::size_t>(count1_ + (stop - next));
  if (sequence1_.size() < needed)
    sequence1_.resize(std::max({needed, 2 * sequence1_.size(), kInitialSequence1Capacity}));
  uint16_t* const rows = sequence1_.data();
  int64_t count = count1_;
  for (; next != stop; ++next) {
    const auto c = static_cast<unsigned char>(*next);
    rows[count] = kBytes.row[c];
    count += kBytes.advance[c];
  }
  CheckCount(count);
  count1_ = count;
}

void StretchReader::ReadSequence2(const char* next, const char* stop) {
  const uint16_t* const rows = sequence1_.data();
  int64_t* const sites = sites_.data()->data();
  const int64_t paired = count1_;
  int64_t count = count2_;
  while (next != stop && count < paired) {
    // Each character moves the position on by at most one, so this many can
    // be read without looking past the end of the sp. 1 sequence.
    const char* const safe = next + std::min<int64_t>(stop - next, paired - count);
    for (; next != safe; ++next) {
      const auto c = static_cast<unsigned char>(*next);
      ++sites[rows[count] + kBytes.column[c]];
      count += kBytes.advance[c];
    }
  }
  for (; next != stop; ++next) {
    const auto c = static_cast<unsigned char>(*next);
    ++sites[kNoPartner * kSiteColumns + kBytes.column[c]];
    count += kBytes.advance[c];
  }
  CheckCount(count);
  count2_ = count;
}

void StretchReader::EndGene() {
  for (int64_t k = count2_; k < count1_; ++k) ++sites_[sequence1_[k] / kSiteColumns][kNoPartner];
  count1_ = 0;
  count2_ = 0;
}

void StretchReader::MoveCountsTo(AlignmentTally& tally) {
  auto& composition = tally.AACountArray;
  for (int16_t a = 0; a <= kIndexX; ++a) {
    for (int16_t b = 0; b <= kIndexX; ++b) {
      const int64_t times = sites_[a][b];
      if (times == 0) continue;
      if (a != kNoPartner) {
        AddCount(composition[AlignmentTally::kSpecies1][a], times);
        AddCount(composition[AlignmentTally::kSpecies1][AlignmentTally::kTotalSlot], times);
      }
      if (b != kNoPartner) {
        AddCount(composition[AlignmentTally::kSpecies2][b], times);
        AddCount(composition[AlignmentTally::kSpecies2][AlignmentTally::kTotalSlot], times);
      }
      if (a != kNoPartner && b != kNoPartner) AddCount(tally.TotalArray[a][b], times);
    }
  }
  sites_ = {};
}

void StretchFinder::Follow(std::string_view piece, std::span<const std::size_t> targets,
                           std::vector<std::size_t>& starts) {
  const char* const begin = piece.data();
  const char* const end = begin + piece.size();
  auto target = targets.begin();
  const auto skip_sequence = [](ReadingState, const char*, const char*, bool) {};
  for (const char* next = begin; next != end;) {
    const bool in_header = AtStretchStart(state_);
    const char* const after = Step(state_, next, end, skip_sequence);
    // Every place in [next, after) is a stretch start when the step was a header.
    for (; in_header && target != targets.end() && *target < static_cast<std::size_t>(after - begin); ++target) {
      const std::size_t start = std::max(*target, static_cast<std::size_t>(next - begin));
      if (starts.empty() || starts.back() != start) starts.push_back(start);
    }
    next = after;
  }
}

// A stretch reader and the number of its stretches given to the workers and
// not read yet. A reader reads its stretches one at a time and in order.
struct AlignmentReader::Slot {
  explicit Slot(StretchReader start) : reader(std::move(start)) {}
  StretchReader reader;
  int waiting = 0;
};

// Threads that read stretches as they are given, each with the reader that
// the stretch names. A failure on a worker is kept for the caller.
class AlignmentReader::Workers {
 public:
  explicit Workers(int count) {
    for (int k = 0; k < count; ++k) threads_.emplace_back([this] { Serve(); });
  }

  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void Give(Slot* slot, std::string_view text, const std::shared_ptr<const void>& hold) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++slot->waiting;
      ++waiting_;
      jobs_.push_back(Job{slot, text, hold});
    }
    work_.notify_one();
  }

  bool Idle(const Slot& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot.waiting == 0;
  }

  void WaitUntilIdle(const Slot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return slot.waiting == 0; });
  }

  /// Waits until every stretch given has been read; then passes on the
  /// first failure of a worker, if any.
  void WaitUntilAllIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return waiting_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Job {
    Slot* slot;
    std::string_view text;
    std::shared_ptr<const void> hold;
  };

  void Serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job.slot->reader.Feed(job.text);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      job.hold.reset();  // the text may be reused from now on
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --job.slot->waiting;
        --waiting_;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

AlignmentReader::AlignmentReader(int threads, const AlignmentTally& start) : tally_(start) {
  slots_.push_back(std::make_unique<Slot>(StretchReader::AtFileStart()));
  open_ = slots_.front().get();
  if (threads > 1) workers_ = std::make_unique<Workers>(threads);
}

AlignmentReader::~AlignmentReader() = default;

void AlignmentReader::Feed(std::string_view piece, std::shared_ptr<const void> hold) {
  std::vector<std::size_t> cuts;
  for (std::size_t cut = kStretchLength; cut < piece.size(); cut += kStretchLength) cuts.push_back(cut);
  Feed(piece, cuts, std::move(hold));
}

void AlignmentReader::Feed(std::string_view piece, std::span<const std::size_t> cuts,
                           std::shared_ptr<const void> hold) {
  starts_.clear();
  finder_.Follow(piece, cuts, starts_);
  Slot* const continued = open_;
  // The stretches that start in this piece need nothing read before them,
  // so they go first; the last of them is left open for the next piece.
  for (std::size_t k = 0; k < starts_.size(); ++k) {
    const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : piece.size();
    open_ = TakeIdleSlot(continued);
    Read(open_, piece.substr(starts_[k], end - starts_[k]), hold);
  }
  // The part before the first stretch start goes on with the stretch the
  // last piece left open, once its reader has read that far.
  const std::size_t head = starts_.empty() ? piece.size() : starts_.front();
  if (head == 0) return;
  if (workers_) workers_->WaitUntilIdle(*continued);
  Read(continued, piece.substr(0, head), hold);
}

void AlignmentReader::Finish() {
  if (workers_) workers_->WaitUntilAllIdle();
  for (auto& slot : slots_) {
    slot->reader.Finish();
    slot->reader.MoveCountsTo(tally_);
  }
}

AlignmentReader::Slot* AlignmentReader::TakeIdleSlot(const Slot* busy) {
  for (auto& slot : slots_)
    if (slot.get() != busy && (!workers_ || workers_->Idle(*slot))) return slot.get();
  slots_.push_back(std::make_unique<Slot>(StretchReader::AtStretchStart()));
  return slots_.back().get();
}

void AlignmentReader::Read(Slot* slot, std::string_view text, const std::shared_ptr<const void>& hold) {
  if (workers_) workers_->Give(slot, text, hold);
  else slot->reader.Feed(text);
}
