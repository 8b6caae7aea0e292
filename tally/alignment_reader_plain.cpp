#include "tally/alignment_reader_plain.h"

#include <cstddef>
#include <vector>

namespace {

// Reads one character at a time and tests for the end of the file before
// each; a line end is LF, CR or CR LF.
class PlainReading {
 public:
  explicit PlainReading(std::string_view text) : text_(text) {}

  WideTally Run() {
    if (!Eof()) ++at_;  // the first character, whatever it is
    SkipLine();         // the rest of the leading header
    while (!Eof()) {
      std::vector<int16_t> sequence1;
      char last = 0;
      while (last != '>' && !Eof()) {
        last = text_[at_++];
        const int16_t n = LetterToNumber(last);
        if (n < kIndexGap) {
          sequence1.push_back(n);
          CountSymbol(tally_, WideTally::kSpecies1, n);
        }
      }
      SkipLine();  // the sp. 2 header
      std::size_t count2 = 0;
      last = 0;
      while (last != '>' && !Eof()) {
        last = text_[at_++];
        const int16_t n = LetterToNumber(last);
        if (n < kIndexGap) {
          ++count2;
          CountSymbol(tally_, WideTally::kSpecies2, n, count2 <= sequence1.size() ? sequence1[count2 - 1] : kNoPartner);
        }
      }
      if (!Eof()) SkipLine();  // the next gene's header
    }
    return tally_;
  }

 private:
  bool Eof() const { return at_ >= text_.size(); }

  // The rest of the line and its line end, if the file has one.
  void SkipLine() {
    const std::size_t line_end = text_.find_first_of("\r\n", at_);
    at_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
    if (line_end != std::string_view::npos && text_[line_end] == '\r' && !Eof() && text_[at_] == '\n') ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  WideTally tally_;
};

}  // namespace

WideTally ReadAlignmentPlainly(std::string_view text) { return PlainReading(text).Run(); }
