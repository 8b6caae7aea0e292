#include "tally/alignment_reader.h"

#include <algorithm>
#include <cstring>

#include "common/alphabet.h"
#include "common/failure.h"

// Speed: the reader is meant to keep up with copying the file. The two
// sequence loops therefore do a fixed amount of work per character without
// a branch on the character: a table says whether it is a counted symbol and
// where it goes, skipped characters land in spare columns, and positions move
// on by 0 or 1. The composition is not counted per character at all: every
// sp. 1 symbol ends in exactly one row of the site table (its partner's column,
// or column 0 when it has none) and every sp. 2 symbol in exactly one column,
// so row and column sums give it. The 64-bit site table is folded into the
// 32-bit tallies, with the overflow check, after every piece.

namespace {

constexpr int kSpecies1 = 1;
constexpr int kSpecies2 = 2;
constexpr int kTotalSlot = 22;
constexpr int kNoPartner = 0;
using alignment_reader_detail::kPendingColumns;
constexpr std::size_t kInitialSpecies1Capacity = 10000;

/// The amino-acid index of every byte (1..23), as the alphabet gives it.
constexpr std::array<uint8_t, 256> MakeIndexTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(kLetterTable[c]);
  return table;
}
constexpr std::array<uint8_t, 256> kIndex = MakeIndexTable();

/// 1 for a counted symbol (an index below the gap), else 0.
constexpr std::array<uint8_t, 256> MakeCountedTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kLetterTable[c] < kIndexGap ? 1 : 0;
  return table;
}
constexpr std::array<uint8_t, 256> kCounted = MakeCountedTable();

/// The offset of a counted symbol's row in the site table.
constexpr std::array<uint16_t, 256> MakeRowTable() {
  std::array<uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kLetterTable[c] < kIndexGap ? kLetterTable[c] * kPendingColumns : 0;
  return table;
}
constexpr std::array<uint16_t, 256> kRowOffset = MakeRowTable();

static_assert(kIndex['A'] == 1 && kIndex['X'] == kIndexX && kCounted['X'] == 1 && kCounted['-'] == 0 &&
              kCounted['a'] == 0 && kIndex[0xFF] == kIndexOther);

/// Where a sequence ends in [next, end): at its ">", or at `end` if it goes on.
const char* FindEndOfSequence(const char* next, const char* end) {
  const void* found = std::memchr(next, '>', static_cast<std::size_t>(end - next));
  return found ? static_cast<const char*>(found) : end;
}

/// AminoAcidCount1 and AminoAcidCount2 are 32-bit counts like all others.
void CheckSequenceLength(int64_t count, std::source_location where = std::source_location::current()) {
  if (count > INT32_MAX) RuntimeError(kErrorOverflow, "integer overflow", where);
}

int32_t AddCount(int32_t count, int64_t more, std::source_location where = std::source_location::current()) {
  if (more > INT32_MAX) RuntimeError(kErrorOverflow, "integer overflow", where);
  return CheckedAdd(count, static_cast<int32_t>(more), where);
}

}  // namespace

AlignmentReader::AlignmentReader(const AlignmentTally& start)
    : tally_(start), species1_(kInitialSpecies1Capacity) {}

void AlignmentReader::Feed(std::string_view chunk) {
  const char* next = chunk.data();
  const char* const end = next + chunk.size();
  while (next != end) {
    switch (state_) {
      case State::kLeadingMarker:
        ++next;
        state_ = State::kLeadingHeader;
        break;
      case State::kLeadingHeader:
        next = SkipHeader(next, end, State::kSpecies1);
        break;
      case State::kSpecies1:
        next = ReadSpecies1(next, end);
        break;
      case State::kSpecies2Header:
        next = SkipHeader(next, end, State::kSpecies2);
        break;
      case State::kSpecies2:
        next = ReadSpecies2(next, end);
        break;
      case State::kNextHeader:
        next = SkipHeader(next, end, State::kSpecies1);
        break;
      case State::kDone:
        return;
    }
  }
  Fold();
}

void AlignmentReader::Finish() {
  if (state_ == State::kSpecies1 || state_ == State::kSpecies2Header || state_ == State::kSpecies2) EndGene();
  Fold();
  state_ = State::kDone;
}

// A header ends at its first CR or LF. The LF of a CRLF is left to the
// sequence that follows, where it is skipped like any other non-symbol: every
// header is followed by a sequence, so the tallies come out the same as if the
// pair were taken together, and a CR and LF split between pieces needs no state.
const char* AlignmentReader::SkipHeader(const char* next, const char* end, State after) {
  while (next != end) {
    const char c = *next++;
    if (c == '\n' || c == '\r') {
      if (after == State::kSpecies1) {  // a new gene
        count1_ = 0;
        count2_ = 0;
      }
      state_ = after;
      return next;
    }
  }
  return next;
}

const char* AlignmentReader::ReadSpecies1(const char* next, const char* end) {
  const char* const stop = FindEndOfSequence(next, end);
  int64_t count = count1_;
  // Each character adds at most one symbol, so this much room is enough.
  const auto needed = static_cast<std::size_t>(count + (stop - next));
  if (species1_.size() < needed) species1_.resize(std::max(needed, 2 * species1_.size()));
  uint16_t* const rows = species1_.data();
  for (; next != stop; ++next) {
    const auto c = static_cast<unsigned char>(*next);
    rows[count] = kRowOffset[c];  // kept only if the count moves past it
    count += kCounted[c];
  }
  CheckSequenceLength(count);
  count1_ = count;
  if (next == end) return next;
  state_ = State::kSpecies2Header;
  return next + 1;  // the ">"
}

const char* AlignmentReader::ReadSpecies2(const char* next, const char* end) {
  const char* const stop = FindEndOfSequence(next, end);
  const uint16_t* const rows = species1_.data();
  int64_t* const pending = pending_.data();
  const int64_t paired = count1_;
  int64_t count = count2_;
  while (next != stop && count < paired) {
    // Each character moves the position on by at most one, so this many can
    // be read without looking past the end of the sp. 1 sequence.
    const char* const safe = next + std::min<int64_t>(stop - next, paired - count);
    for (; next != safe; ++next) {
      const auto c = static_cast<unsigned char>(*next);
      ++pending[rows[count] + kIndex[c]];
      count += kCounted[c];
    }
  }
  for (; next != stop; ++next) {  // beyond the sp. 1 sequence: no partner
    const auto c = static_cast<unsigned char>(*next);
    ++pending[kNoPartner * kPendingColumns + kIndex[c]];
    count += kCounted[c];
  }
  CheckSequenceLength(count);
  count2_ = count;
  if (next == end) return next;
  EndGene();
  state_ = State::kNextHeader;
  return next + 1;  // the ">"
}

// The sp. 1 symbols beyond the end of the sp. 2 sequence had no partner.
void AlignmentReader::EndGene() {
  for (int64_t k = count2_; k < count1_; ++k) ++pending_[species1_[k] + kNoPartner];
}

void AlignmentReader::Fold() {
  auto& composition = tally_.AACountArray;
  for (int16_t a = 0; a <= kIndexX; ++a) {
    for (int16_t b = 0; b <= kIndexX; ++b) {
      const int64_t sites = pending_[a * kPendingColumns + b];
      if (sites == 0) continue;
      if (a != kNoPartner) {
        composition[kSpecies1][a] = AddCount(composition[kSpecies1][a], sites);
        composition[kSpecies1][kTotalSlot] = AddCount(composition[kSpecies1][kTotalSlot], sites);
      }
      if (b != kNoPartner) {
        composition[kSpecies2][b] = AddCount(composition[kSpecies2][b], sites);
        composition[kSpecies2][kTotalSlot] = AddCount(composition[kSpecies2][kTotalSlot], sites);
      }
      if (a != kNoPartner && b != kNoPartner) tally_.TotalArray[a][b] = AddCount(tally_.TotalArray[a][b], sites);
    }
  }
  pending_.fill(0);
}
