#pragma once
// The tallies of an alignment, the composition of each species and the
// directional substitution matrix, and the rule by which one counted symbol
// adds to them. The report and the matrix file are written from these alone,
// whichever reader filled them.

#include <array>
#include <cstdint>

#include "common/alphabet.h"

/// The two tallies, 1-based like the amino-acid index. The program's tallies
/// hold 32-bit counts (AlignmentTally); WideTally holds 64-bit ones, for
/// readings that must see how far past the 32-bit range a count would go.
template <typename Count>
struct Tallies {
  /// The rows of AACountArray.
  static constexpr int kSpecies1 = 1;
  static constexpr int kSpecies2 = 2;
  /// The slot of an AACountArray row that holds the species' total.
  static constexpr int kTotalSlot = kIndexX + 1;

  /// [species][n], n 1..21: counted symbols of index n in all sequences of
  /// the species, paired or not; [species][kTotalSlot]: their total.
  std::array<std::array<Count, kTotalSlot + 1>, kSpecies2 + 1> AACountArray{};
  /// [a][b], 1..21 each (21 is X): aligned sites with a in sp. 1 and b in
  /// sp. 2. Row and column 22 belong to the table's shape and stay as they start.
  std::array<std::array<Count, kIndexGap + 1>, kIndexGap + 1> TotalArray{};

  bool operator==(const Tallies&) const = default;
};
using AlignmentTally = Tallies<int32_t>;
using WideTally = Tallies<int64_t>;

/// What an sp. 2 symbol is paired with when its gene's sp. 1 sequence is
/// shorter than the position it stands at.
constexpr int16_t kNoPartner = 0;

/// The reader's rule for one counted symbol `n` (an index of the alphabet
/// below the gap), read as the k-th counted symbol of a sequence of
/// `species`. It counts in the species' composition; an sp. 2 symbol is also
/// one aligned site with `partner`, the k-th counted symbol of the same
/// gene's sp. 1 sequence, unless that is kNoPartner. Every other character
/// changes nothing and holds no position.
template <typename Count>
void CountSymbol(Tallies<Count>& tally, int species, int16_t n, int16_t partner = kNoPartner) {
  ++tally.AACountArray[species][n];
  ++tally.AACountArray[species][Tallies<Count>::kTotalSlot];
  if (species == Tallies<Count>::kSpecies2 && partner != kNoPartner) ++tally.TotalArray[partner][n];
}
