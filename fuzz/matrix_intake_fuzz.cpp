// The matrix intake on arbitrary bytes: the counts equal those of a plain
// reading of the same rules, or the intake stops with run-time error 106
// exactly where that reading finds an unusable count; the observed
// proportions of whatever was read are proportions.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/alphabet.h"
#include "fitting/matrix_intake.h"
#include "fuzz/fuzz_support.h"

namespace {

// The file read one character at a time; nothing is read past its end.
class ReferenceReading {
 public:
  explicit ReferenceReading(std::string_view text) : text_(text) {}

  // The counts, or nothing where the intake must stop with error 106: a
  // token that is no whole number, a negative count, or a row that the end
  // of the file leaves short after a token wider than a count field at a
  // later place in the row (two counts run together, read as one).
  std::optional<CountTable> Run() {
    CountTable NAB{};
    SkipLine();
    SkipLine();
    for (int a = 1; a <= kNumAminoAcids; ++a) {
      for (int i = 0; i < 6 && !Eof(); ++i) {
        if (text_[at_] == '\r' || text_[at_] == '\n') SkipLine();
        else ++at_;
      }
      bool wide_token = false;
      for (int b = 1; b <= kNumAminoAcids; ++b) {
        while (!Eof() && static_cast<unsigned char>(text_[at_]) <= 32) ++at_;
        if (Eof()) {
          if (wide_token) return std::nullopt;
          break;  // the rest of the counts stay 0
        }
        const std::size_t start = at_;
        while (!Eof() && static_cast<unsigned char>(text_[at_]) > 32) ++at_;
        const std::string_view token = text_.substr(start, at_ - start);
        const std::optional<int32_t> count = fuzz::ReferenceWholeNumber(token);
        if (!count || *count < 0) return std::nullopt;
        wide_token |= b > 1 && token.size() > 6;
        NAB[a][b] = *count;
      }
      SkipLine();
    }
    return NAB;
  }

 private:
  bool Eof() const { return at_ >= text_.size(); }
  void SkipLine() {
    while (!Eof()) {
      const char c = text_[at_++];
      if (c == '\n') return;
      if (c == '\r') {
        if (!Eof() && text_[at_] == '\n') ++at_;
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::optional<CountTable> reference = ReferenceReading(content).Run();

  ObservedTables observed;
  int error = 0;
  try {
    observed = ReadObservedTables(content);
  } catch (const RuntimeErrorRaised& raised) {
    error = raised.code;
  }
  if (!reference) {
    FUZZ_CHECK(error == 106, "an unusable count gave error %d, not 106", error);
    return 0;
  }
  FUZZ_CHECK(error == 0, "run-time error %d on a usable file", error);
  for (int a = 0; a <= kNumAminoAcids; ++a)
    for (int b = 0; b <= kNumAminoAcids; ++b)
      FUZZ_CHECK(observed.NAB[a][b] == (*reference)[a][b], "NAB[%d][%d] = %d, reference %d", a, b, observed.NAB[a][b],
                 (*reference)[a][b]);

  for (int a = 1; a <= kNumAminoAcids; ++a) {
    for (int b = 1; b <= kNumAminoAcids; ++b) {
      const double p = observed.PAB[a][b], q = observed.PAB[b][a];
      const int32_t forth = observed.NAB[a][b], back = observed.NAB[b][a];
      FUZZ_CHECK(p >= 0.0 && p <= 1.0, "PAB[%d][%d] = %.17g is no proportion", a, b, p);
      if (forth == 0) FUZZ_CHECK(p == 0.0, "PAB[%d][%d] = %.17g for a direction never seen", a, b, p);
      if (forth > 0 && back == 0) FUZZ_CHECK(p == 1.0, "PAB[%d][%d] = %.17g for a one-way pair", a, b, p);
      if (forth > 0 && back > 0)
        FUZZ_CHECK(std::fabs(p + q - 1.0) <= 1e-15, "PAB[%d][%d] + PAB[%d][%d] = %.17g", a, b, b, a, p + q);
    }
  }
  return 0;
}
