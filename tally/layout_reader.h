#pragma once
// The layout of the alignment file, read one stretch at a time with loops
// that keep up with copying the file.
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
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/alphabet.h"
#include "tally/alignment_tally.h"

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
class alignas(64) LayoutReader {
 public:
  /// A reader for the stretch at the start of the file.
  static LayoutReader AtFileStart() { return LayoutReader(State::kLeadingMarker); }
  /// A reader for a stretch that starts in the header line of a gene's sp. 1 sequence.
  static LayoutReader AtGeneHeader() { return LayoutReader(State::kGeneHeader); }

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

  explicit LayoutReader(State start) : state_(start) {}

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
