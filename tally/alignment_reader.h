#pragma once
// Reading the alignment: the composition of each species and the directional
// substitution matrix, built from the text of the file as it arrives.
//
// The file is a leading header line, then per gene the sp. 1 sequence, a
// header, the sp. 2 sequence and (unless the file ends) the next gene's
// header. The first character of the file belongs to the leading header
// whatever it is. A ">" ends a sequence wherever it stands; the rest of its
// line is header text. Line ends are LF, CR or CRLF. Only the twenty amino
// acids and X are counted symbols; everything else (gaps, lower case, digits,
// blanks, marks) is skipped and holds no position. Sequences have no length
// limit.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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

/// Reads one stretch of the file, fed in consecutive pieces, and counts what
/// it reads in 64 bits, so that no piece can overflow them; MoveCountsTo
/// brings the counts into the program's 32-bit tallies. A stretch starts
/// either at the start of the file or in the header line of a gene's sp. 1
/// sequence, where FindStretchStart finds one; stretches read one after
/// another by such readers add up to the tallies of the whole file.
///
/// Readers of neighbouring stretches are used on different threads at once:
/// each starts a cache line of its own, or both threads would keep taking the
/// line they share from each other (a fifth of the time on short genes).
class alignas(64) StretchReader {
 public:
  /// A reader for the stretch at the start of the file.
  static StretchReader AtFileStart() { return StretchReader(State::kLeadingMarker); }
  /// A reader for a stretch that starts in the header line of a gene's sp. 1 sequence.
  static StretchReader AtGeneHeader() { return StretchReader(State::kGeneHeader); }

  /// Reads the next piece. Pieces may be split anywhere, also between a CR
  /// and its LF or inside a header; large pieces read fastest.
  void Feed(std::string_view piece);

  /// Marks the end of the file: a gene cut short keeps what it held, its sp. 1
  /// symbols without partner going to the composition.
  void Finish();

  /// The first offset of `piece`, not before `from`, at which a stretch may
  /// start, were `piece` fed to this reader next; piece.size() when there is none.
  std::size_t FindStretchStart(std::string_view piece, std::size_t from) const;

  /// Adds everything counted since the last call to `tally`. A count leaving
  /// the signed 32-bit range ends the program with run-time error 215.
  void MoveCountsTo(AlignmentTally& tally);

  /// Columns of the site table: the partner's index (kNoPartner included),
  /// then room for the gap and the other characters, which the reading
  /// loops let fall there instead of testing every character.
  static constexpr int kSiteColumns = kIndexOther + 1;

 private:
  enum class State : uint8_t {
    kLeadingMarker,   // the first character of the file, consumed whatever it is
    kLeadingHeader,   // the rest of the first line: the first gene's header
    kSequence1,       // sp. 1 sequence, up to a ">"
    kSequence2Header, // the rest of the line of that ">"
    kSequence2,       // sp. 2 sequence, up to a ">"
    kGeneHeader,      // the rest of the line of that ">": the next gene's header
  };
  using SiteTable = std::array<std::array<int64_t, kSiteColumns>, kIndexX + 1>;

  explicit StretchReader(State start) : state_(start) {}

  template <typename ReadSequence>
  static const char* Step(State& state, const char* next, const char* end, ReadSequence&& read);
  /// Reads a sequence from `next` on, up to its ">" or `end`, and returns where it stops.
  const char* ReadSequence1(const char* next, const char* end);
  const char* ReadSequence2(const char* next, const char* end);
  void EndGene();

  State state_;
  /// Every counted symbol read since the last MoveCountsTo, as one cell:
  /// sites_[a][b] holds the aligned sites a in sp. 1, b in sp. 2; sites_[a][0]
  /// the sp. 1 symbols a that have no partner; sites_[0][b] the sp. 2 symbols
  /// b that have none.
  SiteTable sites_{};
  /// The current gene's sp. 1 symbols in reading order, each as the offset
  /// of its row in `sites_`; reused from gene to gene, grown when needed.
  std::vector<uint16_t> sequence1_;
  int64_t count1_ = 0;  ///< counted symbols of the current sp. 1 sequence
  int64_t count2_ = 0;  ///< counted symbols of the current sp. 2 sequence
};

/// Tallies a whole alignment file fed in consecutive pieces. Each piece is
/// cut into stretches, which are read side by side on separate threads, each
/// by a reader of its own; the counts of all readers add up to the tallies.
/// The tallies are the same whatever the number of threads and wherever the
/// pieces and stretches are cut.
///
/// Every character is acceptable, so reading never fails on content. The only
/// failure is a count leaving the signed 32-bit range, which ends the program
/// with run-time error 215, at the latest when the piece that caused it has
/// been read; nothing is written before the whole input is read, so this is
/// as good as stopping at the very symbol.
class AlignmentReader {
 public:
  /// Stretches in a piece for each thread: more than one, so that a thread
  /// which finishes early takes over from one that the system keeps waiting,
  /// but few, since the caller must look through the piece up to the last
  /// cut, on short genes at a fifth of the cost of reading it.
  static constexpr int kStretchesPerThread = 2;

  /// Reads on `threads` threads, the caller's included (at least 1),
  /// starting the tallies from `start` instead of from zero.
  explicit AlignmentReader(int threads = 1, const AlignmentTally& start = AlignmentTally{});
  ~AlignmentReader();
  AlignmentReader(const AlignmentReader&) = delete;
  AlignmentReader& operator=(const AlignmentReader&) = delete;

  /// Reads the next piece, cut into near equal stretches, a few for each
  /// thread. Not to be called after Finish.
  void Feed(std::string_view piece);

  /// Reads the next piece, cut at the first stretch start at or after each
  /// offset of `cuts` (ascending; on one thread none, else at most
  /// kStretchesPerThread times the threads, less one). The tallies do not
  /// depend on the cuts: this lets a test choose them.
  void Feed(std::string_view piece, std::span<const std::size_t> cuts);

  /// Marks the end of the file.
  void Finish();

  /// The tallies; complete after Finish. Between pieces the composition may
  /// still lack the sp. 1 symbols of the gene being read.
  const AlignmentTally& Tally() const { return tally_; }

 private:
  class Workers;

  /// One reader per stretch of a piece. readers_[open_] has read the last
  /// stretch so far; every other reader stands at a stretch start.
  std::vector<StretchReader> readers_;
  std::size_t open_ = 0;
  /// The stretch of the current piece for each reader, in the order of the file from readers_[open_] on.
  std::vector<std::string_view> stretches_;
  std::unique_ptr<Workers> workers_;
  AlignmentTally tally_;
};
