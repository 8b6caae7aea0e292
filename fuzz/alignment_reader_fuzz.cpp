// The alignment reader and its tallies, on arbitrary bytes fed in arbitrary
// pieces: the tallies equal those of a plain character-by-character reading
// of the same rules, and a count pushed past the 32-bit range is run-time
// error 215 exactly when the plain reading says it must be.
//
// Input: one byte choosing how the text is cut into pieces, whether the
// tallies start near their limit and how often the text is repeated (so that
// sequences outgrow the reader's first buffer), one byte for that distance,
// then the text.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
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

// Feeds `text` in pieces whose sizes come from `cuts` (cycled), or whole. A
// long text goes in pieces of whole kilobytes: the reader settles its counts
// once per piece, and the program itself reads a megabyte at a time.
AlignmentTally ReadInPieces(const AlignmentTally& start, std::string_view text, const std::vector<uint8_t>& cuts) {
  AlignmentReader reader(start);
  const std::size_t unit = text.size() > 65536 ? 1024 : 1;
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t piece = cuts.empty() ? text.size() : cuts[i % cuts.size()] * unit;
    reader.Feed(text.substr(at, piece));  // an empty piece now and then is allowed
    at += piece;
  }
  reader.Finish();
  return reader.Tally();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t mode = provider.ConsumeIntegral<uint8_t>();
  const uint8_t distance = provider.ConsumeIntegral<uint8_t>();
  std::vector<uint8_t> cuts;
  if (mode & 1) cuts = provider.ConsumeBytes<uint8_t>(1 + (mode >> 4));
  if (std::all_of(cuts.begin(), cuts.end(), [](uint8_t cut) { return cut == 0; })) cuts.clear();
  const std::string once = provider.ConsumeRemainingBytesAsString();
  std::string text;
  for (int copies = 1 << (3 * ((mode >> 2) & 3)); copies > 0; --copies) text += once;

  // Near the limit every count starts `distance` below the largest value,
  // so the file's own counts decide where the guard must trip.
  const bool nearLimit = (mode & 2) != 0;
  AlignmentTally start;
  if (nearLimit) {
    for (int species = 1; species <= 2; ++species)
      for (int n = 1; n <= 22; ++n) start.AACountArray[species][n] = INT32_MAX - distance;
    for (int a = 1; a <= 22; ++a)
      for (int b = 1; b <= 22; ++b) start.TotalArray[a][b] = INT32_MAX - distance;
  }

  const WideTally reference = ReadAlignmentPlainly(text);
  bool mustOverflow = false;
  for (int species = 1; species <= 2; ++species)
    for (int n = 1; n <= 22; ++n) mustOverflow |= start.AACountArray[species][n] + reference.AACountArray[species][n] > INT32_MAX;
  for (int a = 1; a <= 22; ++a)
    for (int b = 1; b <= 22; ++b) mustOverflow |= start.TotalArray[a][b] + reference.TotalArray[a][b] > INT32_MAX;

  AlignmentTally tally;
  int error = 0;
  try {
    tally = ReadInPieces(start, text, cuts);
  } catch (const RuntimeErrorRaised& raised) {
    error = raised.code;
  }
  if (mustOverflow) {
    FUZZ_CHECK(error == 215, "a count past the limit gave error %d, not 215", error);
    return 0;
  }
  FUZZ_CHECK(error == 0, "run-time error %d on a file whose counts stay in range", error);
  for (int species = 1; species <= 2; ++species)
    for (int n = 0; n <= 22; ++n)
      FUZZ_CHECK(tally.AACountArray[species][n] == start.AACountArray[species][n] + reference.AACountArray[species][n],
                 "sp. %d composition slot %d: %d, reference %lld", species, n, tally.AACountArray[species][n],
                 static_cast<long long>(start.AACountArray[species][n] + reference.AACountArray[species][n]));
  for (int a = 0; a <= 22; ++a)
    for (int b = 0; b <= 22; ++b)
      FUZZ_CHECK(tally.TotalArray[a][b] == start.TotalArray[a][b] + reference.TotalArray[a][b],
                 "sites %d>%d: %d, reference %lld", a, b, tally.TotalArray[a][b],
                 static_cast<long long>(start.TotalArray[a][b] + reference.TotalArray[a][b]));
  FUZZ_CHECK(tally.AACountArray[0] == start.AACountArray[0], "row 0 of the composition was touched");
  return 0;
}
