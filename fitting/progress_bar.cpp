#include "fitting/progress_bar.h"

#include "common/fields.h"
#include "fitting/rounding.h"

namespace {

// Up to this many replicates the scale gives each replicate a column.
constexpr int16_t kMostColumnsPerReplicate = 19;
// The bar starts after this many blanks, under "replicate   1"'s "1".
constexpr int kBarIndent = 12;
constexpr int kMarksOverTheRun = 20;

}  // namespace

std::string ProgressScaleLine(int16_t N) {
  std::string line = "replicate   1";
  if (N > kMostColumnsPerReplicate) {
    line += "  " + FormatInteger(N / 4, 3) + " " + FormatInteger(N / 2, 3) + " " + FormatInteger(3 * (N / 4), 3) +
            " " + FormatInteger(N, 4);
    return line;
  }
  // N = 19 is given this form too: its multiples of 5 still fit their columns.
  for (int32_t k = 2; k <= N; ++k) {
    if (k % 5 == 0) line += FormatInteger(k, 2);
    else if (k % 5 != 4) line += " ";
  }
  return line;
}

std::string ProgressHeading(int16_t N) {
  return "\n               Progress Bar\n" + ProgressScaleLine(N) + "\n" + std::string(kBarIndent, ' ');
}

bool WritesProgressMark(int16_t k, int16_t N) {
  if (N <= 1) return false;
  const double now = RoundHalfUp(double{kMarksOverTheRun} * k / N);
  const double before = RoundHalfUp(double{kMarksOverTheRun} * (k - 1) / N);
  return now > before;
}
