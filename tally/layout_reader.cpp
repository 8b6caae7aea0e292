#include "tally/layout_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/failure.h"

// Speed: the reader is meant to keep up with copying the file, so the two
// sequence loops do a fixed amount of work per character, with one branch
// on the character only, the one for the ">" that ends the sequence (looking
// for it first would take a pass of its own over every sequence). They apply
// CountSymbol in a form that needs no other test:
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

}  // namespace

constexpr ByteTables kBytes = MakeByteTables(LayoutReader::kSiteColumns);

// The layout of the file, in one place for reading and for finding where a
// stretch may start: consumes what the current state takes from [next, end),
// hands a sequence's characters to `read`, which returns where the sequence
// ends (at its ">", or at `end` if it goes on), and returns where the next
// step begins.
//
// A header ends at its first CR or LF. The LF of a CRLF is left to the
// sequence that follows, where it is skipped like any other non-symbol: every
// header is followed by a sequence, so the tallies come out the same as if the
// pair were taken together, and a CR and LF split between pieces needs no state.
template <typename ReadSequence>
const char* LayoutReader::Step(State& state, const char* next, const char* end, ReadSequence&& read) {
  switch (state) {
    case State::kLeadingMarker:
      state = State::kLeadingHeader;
      return next + 1;
    case State::kLeadingHeader:
    case State::kSequence2Header:
    case State::kGeneHeader: {
      const char* const line_end = FindLineEnd(next, end);
      if (line_end == end) return end;
      state = state == State::kSequence2Header ? State::kSequence2 : State::kSequence1;
      return line_end + 1;
    }
    case State::kSequence1:
    case State::kSequence2: {
      const char* const stop = read(state, next, end);
      if (stop == end) return end;
      state = state == State::kSequence1 ? State::kSequence2Header : State::kGeneHeader;
      return stop + 1;
    }
  }
  return end;
}

void LayoutReader::Feed(std::string_view piece) {
  const char* next = piece.data();
  const char* const end = next + piece.size();
  while (next != end) {
    next = Step(state_, next, end, [this](State sequence, const char* from, const char* to) {
      if (sequence == State::kSequence1) return ReadSequence1(from, to);
      const char* const stop = ReadSequence2(from, to);
      if (stop != to) EndGene();
      return stop;
    });
  }
}

void LayoutReader::Finish() {
  if (state_ == State::kSequence1 || state_ == State::kSequence2Header || state_ == State::kSequence2) EndGene();
  state_ = State::kGeneHeader;
}

std::size_t LayoutReader::FindStretchStart(std::string_view piece, std::size_t from) const {
  const char* const begin = piece.data();
  const char* const end = begin + piece.size();
  State state = state_;
  for (const char* next = begin; next != end;) {
    const bool in_header = state == State::kLeadingHeader || state == State::kGeneHeader;
    const char* const after = Step(state, next, end, [](State, const char* from, const char* to) {
      return FindEndOfSequence(from, to);
    });
    // A reader started anywhere in the header, up to its line end, reads
    // the rest of it as one started at its beginning.
    if (in_header && static_cast<std::size_t>(after - begin) > from)
      return std::max(static_cast<std::size_t>(next - begin), from);
    next = after;
  }
  return piece.size();
}

const char* LayoutReader::ReadSequence1(const char* next, const char* end) {
  for (;;) {
    // Each character adds at most one symbol: read as many as there is room for.
    if (static_cast<int64_t>(sequence1_.size()) == count1_)
      sequence1_.resize(std::max(2 * sequence1_.size(), kInitialSequence1Capacity));
    const char* const stop = next + std::min<int64_t>(end - next, static_cast<int64_t>(sequence1_.size()) - count1_);
    uint16_t* const rows = sequence1_.data();
    int64_t count = count1_;
    for (; next != stop; ++next) {
      const auto c = static_cast<unsigned char>(*next);
      if (c == '>') break;
      rows[count] = kBytes.row[c];
      count += kBytes.advance[c];
    }
    count1_ = count;
    if (next != stop || next == end) return next;
  }
}

const char* LayoutReader::ReadSequence2(const char* next, const char* end) {
  const uint16_t* const rows = sequence1_.data();
  int64_t* const sites = sites_.data()->data();
  const int64_t paired = count1_;
  int64_t count = count2_;
  while (next != end && count < paired) {
    // Each character moves the position on by at most one, so this many can
    // be read without looking past the end of the sp. 1 sequence.
    const char* const safe = next + std::min<int64_t>(end - next, paired - count);
    for (; next != safe; ++next) {
      const auto c = static_cast<unsigned char>(*next);
      if (c == '>') {
        count2_ = count;
        return next;
      }
      ++sites[rows[count] + kBytes.column[c]];
      count += kBytes.advance[c];
    }
  }
  for (; next != end; ++next) {
    const auto c = static_cast<unsigned char>(*next);
    if (c == '>') break;
    ++sites[kNoPartner * kSiteColumns + kBytes.column[c]];
    count += kBytes.advance[c];
  }
  count2_ = count;
  return next;
}

void LayoutReader::EndGene() {
  for (int64_t k = count2_; k < count1_; ++k) ++sites_[sequence1_[k] / kSiteColumns][kNoPartner];
  count1_ = 0;
  count2_ = 0;
}

void LayoutReader::MoveCountsTo(AlignmentTally& tally) {
  CheckCount(count1_);
  CheckCount(count2_);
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
