#pragma once
// Reading the alignment: the composition of each species and the directional
// substitution matrix, built from the text of the file as it arrives.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

/// The two tallies of one run; counts are 32-bit and 1-based like the
/// amino-acid index.
struct AlignmentTally {
  /// [species 1..2][index 1..21]: counted symbols of that index in all
  /// sequences of the species, paired or not; [species][22]: their total.
  std::array<std::array<int32_t, 23>, 3> AACountArray{};
  /// [a 1..22][b 1..22]: aligned sites with a in sp. 1 and b in sp. 2. Rows and
  /// columns 1..21 are used (21 is X); row and column 22 stay as they start.
  std::array<std::array<int32_t, 23>, 23> TotalArray{};
};

namespace alignment_reader_detail {
/// The reader's table of sites read but not yet folded into the tallies:
/// rows 0 for an sp. 2 symbol without partner, then 1..21; columns 0 for an
/// sp. 1 symbol without partner, 1..21, then 22 and 23, which catch the
/// skipped characters so the reading loops need no branch.
constexpr int kPendingRows = 22;
constexpr int kPendingColumns = 24;
}  // namespace alignment_reader_detail

/// Tallies an alignment file fed in consecutive pieces.
///
/// The file is a leading header line, then per gene the sp. 1 sequence, a
/// header, the sp. 2 sequence and (unless the file ends) the next gene's
/// header. The first character of the file belongs to the leading header
/// whatever it is. A ">" ends a sequence wherever it stands; the rest of its
/// line is header text. Line ends are LF, CR or CRLF. Only A..Y and X are
/// counted symbols; everything else (gaps, lower case, digits, blanks, marks)
/// is skipped and holds no position. Position k of a gene's sp. 2 sequence is
/// paired with position k of its sp. 1 sequence when that exists; symbols
/// without a partner count in the composition only. Sequences have no length
/// limit.
///
/// Every character is acceptable, so reading never fails on content. The only
/// failure is a count leaving the signed 32-bit range, which ends the program
/// with run-time error 215, at the latest when the piece that caused it has
/// been read; nothing is written before the whole input is read, so this is
/// as good as stopping at the very symbol.
class AlignmentReader {
 public:
  /// Starts the tallies from `start` instead of from zero (zero by default).
  explicit AlignmentReader(const AlignmentTally& start = AlignmentTally{});

  /// Reads the next piece of the file. Pieces may be split anywhere, also
  /// between a CR and its LF or inside a header; large pieces read fastest.
  /// Not to be called after Finish.
  void Feed(std::string_view chunk);

  /// Marks the end of the file: a gene cut short keeps what it held, its
  /// sp. 1 symbols without partner going to the composition.
  void Finish();

  /// The tallies; complete after Finish. Between pieces the composition may
  /// still lack the sp. 1 symbols of the gene being read.
  const AlignmentTally& Tally() const { return tally_; }

 private:
  enum class State : uint8_t {
    kLeadingMarker,   // the first character of the file, consumed whatever it is
    kLeadingHeader,   // the rest of the first line
    kSpecies1,        // sp. 1 sequence, up to a ">"
    kSpecies2Header,  // the rest of the line of that ">"
    kSpecies2,        // sp. 2 sequence, up to a ">"
    kNextHeader,      // the rest of the line of that ">": the next gene's header
    kDone,
  };

  const char* SkipHeader(const char* next, const char* end, State after);
  const char* ReadSpecies1(const char* next, const char* end);
  const char* ReadSpecies2(const char* next, const char* end);
  void EndGene();
  void Fold();

  State state_ = State::kLeadingMarker;
  AlignmentTally tally_;
  /// Sites read since the last fold into `tally_`, [a * kPendingColumns + b]
  /// with a in sp. 1 and b in sp. 2. 64-bit, so a piece cannot overflow them.
  std::array<int64_t, alignment_reader_detail::kPendingRows * alignment_reader_detail::kPendingColumns> pending_{};
  /// The current gene's sp. 1 symbols in reading order, each as the offset of
  /// its row in `pending_`; reused from gene to gene, grown when needed.
  std::vector<uint16_t> species1_;
  int64_t count1_ = 0;  ///< counted symbols of the current sp. 1 sequence
  int64_t count2_ = 0;  ///< counted symbols of the current sp. 2 sequence
};
