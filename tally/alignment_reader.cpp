#include "tally/alignment_reader.h"

#include "common/alphabet.h"
#include "common/failure.h"

namespace {

// The reader's own view of a character: the amino-acid index of the
// alphabet, except that ">" (an "other" character there) ends a sequence.
// One table lookup per character then decides everything.
constexpr int16_t kEndOfSequence = 0;

constexpr std::array<int16_t, 256> MakeSymbolTable() {
  std::array<int16_t, 256> table = kLetterTable;
  table[static_cast<unsigned char>('>')] = kEndOfSequence;
  return table;
}
constexpr std::array<int16_t, 256> kSymbolTable = MakeSymbolTable();

/// Counted symbols are the indices below the gap: the twenty amino acids and X.
constexpr bool IsCounted(int16_t index) { return static_cast<uint16_t>(index - 1) < kIndexGap - 1; }

static_assert(IsCounted(1) && IsCounted(kIndexX) && !IsCounted(kIndexGap) && !IsCounted(kIndexOther) &&
              !IsCounted(kEndOfSequence));

constexpr std::size_t kInitialSpecies1Capacity = 10000;
constexpr int kSpecies1 = 1;
constexpr int kSpecies2 = 2;
constexpr int kTotalSlot = 22;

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
}

void AlignmentReader::Finish() { state_ = State::kDone; }

// A header ends at its first CR or LF. The LF of a CRLF is left to the
// sequence that follows, where it is skipped like any other non-symbol: every
// header is followed by a sequence, so the tallies come out the same as if the
// pair were taken together, and a CR and LF split between pieces needs no state.
const char* AlignmentReader::SkipHeader(const char* next, const char* end, State after) {
  while (next != end) {
    const char c = *next++;
    if (c == '\n' || c == '\r') {
      if (after == State::kSpecies1) count1_ = 0;  // a new gene starts
      state_ = after;
      return next;
    }
  }
  return next;
}

// The hot loops keep the current count in a local and write it back once per
// piece; every increment is still checked on its own.
const char* AlignmentReader::ReadSpecies1(const char* next, const char* end) {
  auto& composition = tally_.AACountArray[kSpecies1];
  int32_t count = count1_;
  while (next != end) {
    const int16_t index = kSymbolTable[static_cast<unsigned char>(*next++)];
    if (IsCounted(index)) {
      CheckedIncrement(count);
      CheckedIncrement(composition[index]);
      CheckedIncrement(composition[kTotalSlot]);
      if (static_cast<std::size_t>(count) > species1_.size()) [[unlikely]] GrowSpecies1();
      species1_[count - 1] = index;
    } else if (index == kEndOfSequence) {
      count2_ = 0;
      state_ = State::kSpecies2Header;
      break;
    }
  }
  count1_ = count;
  return next;
}

const char* AlignmentReader::ReadSpecies2(const char* next, const char* end) {
  auto& composition = tally_.AACountArray[kSpecies2];
  const int16_t* const species1 = species1_.data();
  const int32_t paired = count1_;
  int32_t count = count2_;
  while (next != end) {
    const int16_t index = kSymbolTable[static_cast<unsigned char>(*next++)];
    if (IsCounted(index)) {
      CheckedIncrement(count);
      CheckedIncrement(composition[index]);
      CheckedIncrement(composition[kTotalSlot]);
      // Paired on the fly with the same position of sp. 1; the surplus of a
      // longer sp. 2 sequence is composition only.
      if (count <= paired) CheckedIncrement(tally_.TotalArray[species1[count - 1]][index]);
    } else if (index == kEndOfSequence) {
      state_ = State::kNextHeader;
      break;
    }
  }
  count2_ = count;
  return next;
}

void AlignmentReader::GrowSpecies1() { species1_.resize(species1_.size() * 2); }
