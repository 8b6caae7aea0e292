// The replicate queue on one thread: claims in number order with the draws
// in that order, results taken back in number order, and no claim while the
// replicate under way may still refine the grid.

#include "fitting/replicate_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

ReplicateOutcome Ended(bool finished, int16_t UnitDivisions) {
  ReplicateOutcome outcome;
  outcome.finished = finished;
  outcome.UnitDivisions = UnitDivisions;
  return outcome;
}

std::vector<int16_t> Numbers(const QueueNews& news) {
  std::vector<int16_t> numbers;
  for (const auto& [RandomIndex, outcome] : news.ended) numbers.push_back(RandomIndex);
  return numbers;
}

}  // namespace

TEST(ReplicateQueueTest, ClaimsInOrderWithTheirDrawsAndTakesBackInOrder) {
  std::mt19937 generator(99);
  std::mt19937 reference(99);
  ReplicateQueue queue(4, 10);  // the first grid is already the finest
  std::vector<ClaimedReplicate> claims;
  for (int k = 1; k <= 4; ++k) {
    claims.push_back(*queue.Claim(generator));
    EXPECT_EQ(claims.back().RandomIndex, k);
    EXPECT_EQ(claims.back().start.TAI, StartFromDraws(DrawReplicate(reference)).TAI);
    EXPECT_EQ(claims.back().UnitDivisions, 10);
  }
  EXPECT_FALSE(queue.Claim(generator));

  queue.Finish(3, Ended(true, 10));
  QueueNews news = queue.Take();
  EXPECT_EQ(news.first_begun, 1);
  EXPECT_EQ(news.last_begun, 4);
  EXPECT_TRUE(news.ended.empty());  // 3 waits for 1 and 2

  queue.Finish(1, Ended(false, 10));
  news = queue.Take();
  EXPECT_GT(news.first_begun, news.last_begun);
  EXPECT_EQ(Numbers(news), (std::vector<int16_t>{1}));
  EXPECT_FALSE(news.ended[0].second.finished);

  queue.Finish(4, Ended(true, 10));
  queue.Finish(2, Ended(true, 10));
  EXPECT_EQ(Numbers(queue.Take()), (std::vector<int16_t>{2, 3, 4}));
  EXPECT_TRUE(queue.Take().Empty());
}

TEST(ReplicateQueueTest, EachReplicateStartsOnTheGridTheOneBeforeLeft) {
  std::mt19937 generator(1);
  ReplicateQueue queue(3, 1000);
  const ClaimedReplicate first = *queue.Claim(generator);
  EXPECT_EQ(first.UnitDivisions, 10);
  // While the first may still refine the grid, the second is not handed out.
  std::future<std::optional<ClaimedReplicate>> second =
      std::async(std::launch::async, [&] { return queue.Claim(generator); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  queue.Finish(1, Ended(false, 100));
  EXPECT_EQ(second.get()->UnitDivisions, 100);
  queue.Finish(2, Ended(true, 1000));
  EXPECT_EQ(queue.Claim(generator)->UnitDivisions, 1000);
}
