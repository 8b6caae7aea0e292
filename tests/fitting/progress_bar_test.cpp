// The progress heading, its scale line and which replicates write a mark.

#include "fitting/progress_bar.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ProgressBarTest, ScaleLines) {
  // The label and its blanks take 12 characters, so the 1 stands in the column of the first mark.
  // From 20 replicates on, the inner numbers fit N / 4, N / 2 and 3 x (N / 4) in whole-number
  // division: 999 gives 249, 499 and 747.
  const struct {
    int16_t N;
    const char* line;
  } cases[] = {
      {1, "replicate   1"},
      {2, "replicate   1 "},
      {5, "replicate   1   5"},
      {12, "replicate   1   5   10  "},
      {18, "replicate   1   5   10   15   "},
      {19, "replicate   1   5   10   15   "},
      {20, "replicate   1    5  10  15   20"},
      {21, "replicate   1    5  10  15   21"},
      {100, "replicate   1   25  50  75  100"},
      {999, "replicate   1  249 499 747  999"},
      {1000, "replicate   1  250 500 750 1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressScaleLine(c.N), c.line) << c.N;
}

TEST(ProgressBarTest, UpToNineteenEveryMultipleOfFiveEndsInItsMarkColumn) {
  for (int16_t N = 5; N <= 19; ++N) {
    const std::string line = ProgressScaleLine(N);
    // An upper bound, not an equality: for 19 the line is 30 characters long, not 31.
    EXPECT_LE(line.size(), 12u + N) << N;
    // Replicate k has its mark at offset 12 + k - 1, so the two characters read here end exactly
    // there.
    for (int k = 5; k <= N; k += 5) EXPECT_EQ(line.substr(12 + k - 2, 2), (k < 10 ? " " : "") + std::to_string(k)) << N;
  }
}

TEST(ProgressBarTest, HeadingLeavesTheBarLineOpen) {
  // The text ends in 12 blanks without a line end, so the first mark lands under the 1.
  EXPECT_EQ(ProgressHeading(12), "\n               Progress Bar\nreplicate   1   5   10  \n            ");
}

TEST(ProgressBarTest, ReplicatesThatWriteAMark) {
  auto marked = [](int16_t N) {
    std::vector<int> replicates;
    for (int16_t k = 1; k <= N; ++k)
      if (WritesProgressMark(k, N)) replicates.push_back(k);
    return replicates;
  };
  auto every = [](int first, int step, int last) {
    std::vector<int> replicates;
    for (int k = first; k <= last; k += step) replicates.push_back(k);
    return replicates;
  };
  EXPECT_EQ(marked(1), std::vector<int>{});
  EXPECT_EQ(marked(2), every(1, 1, 2));
  EXPECT_EQ(marked(18), every(1, 1, 18));
  EXPECT_EQ(marked(19), every(1, 1, 19));
  EXPECT_EQ(marked(20), every(1, 1, 20));
  // The expected marks fit 20 x k / N, rounded half up, growing from one replicate to the next: 1
  // / 2 rounds to 1 and marks replicate 1, while replicate 2 stays at 1 and is skipped.
  EXPECT_EQ(marked(40), every(1, 2, 39));
  EXPECT_EQ(marked(1000), every(25, 50, 975));
  for (int16_t N : {21, 33, 101, 999}) EXPECT_EQ(marked(N).size(), 20u) << N;
  EXPECT_FALSE(WritesProgressMark(11, 21));  // 20 x 11 / 21 = 10.476 rounds like 20 x 10 / 21 = 9.52
}
