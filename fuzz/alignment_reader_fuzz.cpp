// The alignment reader and its tallies, on arbitrary bytes fed in arbitrary
// pieces and read on one to four threads in stretches cut at arbitrary
// points: the tallies equal those of the plain reading of the same rules, and
// a count pushed past the 32-bit range is run-time error 215 exactly when
// the plain reading says it must be.
//
// Input: one byte choosing how the text is cut into pieces, whether the
// tallies start near their limit and how often the text is repeated (so that
// sequences outgrow the reader's first buffer), one byte for that distance,
// one byte for the number of threads, the points where each piece is cut into
// stretches, then the text.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/alphabet.h"
#include "fuzz/fuzz_support.h"
#include "tally/alignment_reader.h"
#include "tally/alignment_reader_plain.h"

namespace {

constexpr int kSpecies[] = {AlignmentTally::kSpecies1, AlignmentTally::kSpecies2};

// Feeds `text` in pieces whose sizes come from `piece_sizes` (cycled), or
// whole, each cut into stretches at the shares of its length that `shares`
// gives (in 256ths, taken in turn). A long text goes in pieces of whole
// kilobytes: the reader settles its counts once per piece, and the program
// itself reads a megabyte at a time.
AlignmentTally ReadInPieces(const AlignmentTally& start, std::string_view text,
                            const std::vector<uint8_t>& piece_sizes, const std::vector<uint8_t>& shares) {
  AlignmentReader reader(static_cast<int>(shares.size()) + 1, start);
  const std::size_t unit = text.size() > 65536 ? 1024 : 1;
  std::size_t at = 0;
  std::vector<std::size_t> cuts(shares.size());
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t size = piece_sizes.empty() ? text.size() : piece_sizes[i % piece_sizes.size()] * unit;
    const std::string_view piece = text.substr(at, size);  // an empty piece now and then is allowed
    for (std::size_t k = 0; k < cuts.size(); ++k) cuts[k] = piece.size() * shares[(i + k) % shares.size()] / 256;
    std::sort(cuts.begin(), cuts.end());
    reader.Feed(piece, cuts);
    at += size;
  }
  reader.Finish();
  return reader.Tally();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t mode = provider.ConsumeIntegral<uint8_t>();
  const uint8_t distance = provider.ConsumeIntegral<uint8_t>();
  const int threads = 1 + provider.ConsumeIntegral<uint8_t>() % 4;
  std::vector<uint8_t> piece_sizes;
  if (mode & 1) piece_sizes = provider.ConsumeBytes<uint8_t>(1 + (mode >> 4));
  if (std::all_of(piece_sizes.begin(), piece_sizes.end(), [](uint8_t size) { return size == 0; })) piece_sizes.clear();
  std::vector<uint8_t> shares = provider.ConsumeBytes<uint8_t>(threads - 1);
  shares.resize(threads - 1);
  const std::string once = provider.ConsumeRemainingBytesAsString();
  std::string text;
  for (int copies = 1 << (3 * ((mode >> 2) & 3)); copies > 0; --copies) text += once;

  // Near the limit every count starts `distance` below the largest value,
  // so the file's own counts decide where the guard must trip.
  const bool near_limit = (mode & 2) != 0;
  AlignmentTally start;
  if (near_limit) {
    for (int species : kSpecies)
      for (int n = 1; n <= AlignmentTally::kTotalSlot; ++n) start.AACountArray[species][n] = INT32_MAX - distance;
    for (int a = 1; a <= kIndexGap; ++a)
      for (int b = 1; b <= kIndexGap; ++b) start.TotalArray[a][b] = INT32_MAX - distance;
  }

  // The program's tallies must be the start plus the plain reading's.
  const WideTally reference = ReadAlignmentPlainly(text);
  WideTally expected;
  bool must_overflow = false;
  for (int species : kSpecies) {
    for (int n = 0; n <= AlignmentTally::kTotalSlot; ++n) {
      expected.AACountArray[species][n] = start.AACountArray[species][n] + reference.AACountArray[species][n];
      must_overflow |= expected.AACountArray[species][n] > INT32_MAX;
    }
  }
  for (int a = 0; a <= kIndexGap; ++a) {
    for (int b = 0; b <= kIndexGap; ++b) {
      expected.TotalArray[a][b] = start.TotalArray[a][b] + reference.TotalArray[a][b];
      must_overflow |= expected.TotalArray[a][b] > INT32_MAX;
    }
  }

  AlignmentTally tally;
  int error = 0;
  try {
    tally = ReadInPieces(start, text, piece_sizes, shares);
  } catch (const RuntimeErrorRaised& raised) {
    error = raised.code;
  }
  if (must_overflow) {
    FUZZ_CHECK(error == 215, "a count past the limit gave error %d, not 215", error);
    return 0;
  }
  FUZZ_CHECK(error == 0, "run-time error %d on a file whose counts stay in range", error);
  for (int species : kSpecies)
    for (int n = 0; n <= AlignmentTally::kTotalSlot; ++n)
      FUZZ_CHECK(tally.AACountArray[species][n] == expected.AACountArray[species][n],
                 "sp. %d composition slot %d: %d, reference %lld", species, n, tally.AACountArray[species][n],
                 static_cast<long long>(expected.AACountArray[species][n]));
  for (int a = 0; a <= kIndexGap; ++a)
    for (int b = 0; b <= kIndexGap; ++b)
      FUZZ_CHECK(tally.TotalArray[a][b] == expected.TotalArray[a][b], "sites %d>%d: %d, reference %lld", a, b,
                 tally.TotalArray[a][b], static_cast<long long>(expected.TotalArray[a][b]));
  FUZZ_CHECK(tally.AACountArray[0] == start.AACountArray[0], "row 0 of the composition was touched");
  return 0;
}
