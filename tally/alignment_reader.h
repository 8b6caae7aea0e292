#pragma once
// Reading the alignment: the composition of each species and the directional
// substitution matrix, built from the text of the file as it arrives, the
// pieces cut into stretches that are read side by side on several threads.
// The layout of the file and the reading of one stretch are LayoutReader's
// (layout_reader.h); the threads are StretchPool's (stretch_pool.h).

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tally/alignment_tally.h"
#include "tally/layout_reader.h"

class StretchPool;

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
  /// One reader per stretch of a piece. readers_[open_] has read the last
  /// stretch so far; every other reader stands at a stretch start.
  std::vector<LayoutReader> readers_;
  std::size_t open_ = 0;
  /// The stretch of the current piece for each reader, in the order of the file from readers_[open_] on.
  std::vector<std::string_view> stretches_;
  std::unique_ptr<StretchPool> pool_;
  AlignmentTally tally_;
};
