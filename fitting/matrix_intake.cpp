#include "fitting/matrix_intake.h"

#include <optional>

#include "common/alphabet.h"
#include "common/failure.h"
#include "common/whole_number.h"

namespace {

// A negative count is, like any unreadable count, a file that cannot be
// used: the logarithms of the D-score would be undefined.
constexpr int kErrorNegativeCount = kErrorInvalidNumber;

// The width of a count field in the file.
constexpr std::size_t kCountFieldWidth = 6;
constexpr int kLabelWidth = 6;

// Reads the content byte by byte the way a text reader does: a line end is
// LF, CR or CR LF, and nothing is read past the end.
class MatrixScanner {
 public:
  explicit MatrixScanner(std::string_view content) : text_(content) {}

  // Up to and including the next line end.
  void SkipLine() {
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\n') return;
      if (c == '\r') {
        if (at_ < text_.size() && text_[at_] == '\n') ++at_;
        return;
      }
    }
  }

  // One character of a label; a whole line end is one character.
  void SkipLabelCharacter() {
    if (at_ >= text_.size()) return;
    const char c = text_[at_];
    if (c == '\n' || c == '\r') SkipLine();
    else ++at_;
  }

  // The next run of characters above code 32, after every character of code
  // 32 or less; nothing at the end of the content. The character that ends
  // the token is left unread, so that SkipLine finds the row's line end.
  std::optional<std::string_view> NextToken() {
    while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= 32) ++at_;
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > 32) ++at_;
    return text_.substr(start, at_ - start);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

CountTable ReadCounts(std::string_view content) {
  CountTable NAB{};
  MatrixScanner scanner(content);
  scanner.SkipLine();
  scanner.SkipLine();
  for (int a = 1; a <= kNumAminoAcids; ++a) {
    for (int skipped = 0; skipped < kLabelWidth; ++skipped) scanner.SkipLabelCharacter();
    // A token wider than a count field at a later place in the row may be a
    // count set apart by one blank (wide counts are written so) or two
    // counts run together. Only the second leaves the row a count short; in
    // every row but the last that meets the next label, in the last row the
    // end of the file, where it would pass as a missing count.
    bool wide_token = false;
    for (int b = 1; b <= kNumAminoAcids; ++b) {
      const std::optional<std::string_view> token = scanner.NextToken();
      if (!token) {
        if (wide_token)
          RuntimeError(kErrorInvalidNumber, "reading a count of the matrix file: two counts run together");
        continue;  // the file ended early: the count stays 0
      }
      const std::optional<int32_t> count = ParseWholeNumber(*token);
      if (!count) RuntimeError(kErrorInvalidNumber, "reading a count of the matrix file: not a whole number");
      if (*count < 0) RuntimeError(kErrorNegativeCount, "reading a count of the matrix file: a count is negative");
      if (b > 1 && token->size() > kCountFieldWidth) wide_token = true;
      NAB[a][b] = *count;
    }
    scanner.SkipLine();
  }
  return NAB;
}

PairTable ObservedProportions(const CountTable& NAB) {
  PairTable PAB{};
  for (int a = 1; a <= kNumAminoAcids; ++a) {
    for (int b = 1; b <= kNumAminoAcids; ++b) {
      if (NAB[a][b] <= 0) continue;
      // Counts are 32-bit, so their sum is formed in 64 bits.
      const int64_t total = int64_t{NAB[a][b]} + NAB[b][a];
      PAB[a][b] = static_cast<double>(NAB[a][b]) / static_cast<double>(total);
    }
  }
  return PAB;
}

ObservedTables ReadObservedTables(std::string_view content) {
  ObservedTables observed;
  observed.NAB = ReadCounts(content);
  observed.PAB = ObservedProportions(observed.NAB);
  return observed;
}
