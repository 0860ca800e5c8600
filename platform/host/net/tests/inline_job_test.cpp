#include "net/inline_job.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace pw::host::net {
namespace {

// What a job captures lives exactly as long as the job, wherever the job was moved to, kept
// in place or on the heap.
template <std::size_t kPadding>
void check_lifetime() {
  auto held = std::make_shared<int>(0);
  std::array<char, kPadding> padding{};
  InlineJob job([held, padding] { *held += 1 + padding[0]; });
  EXPECT_EQ(held.use_count(), 2);

  InlineJob moved(std::move(job));
  EXPECT_FALSE(job);  // NOLINT: a moved-from job is empty
  EXPECT_EQ(held.use_count(), 2);
  moved();
  EXPECT_EQ(*held, 1);

  InlineJob other([] {});
  other = std::move(moved);  // the job it held is gone, the moved one runs there
  other();
  EXPECT_EQ(*held, 2);
  EXPECT_EQ(held.use_count(), 2);

  other = InlineJob{};
  EXPECT_EQ(held.use_count(), 1);
}

TEST(InlineJob, KeepsWhatItCapturesExactlyAsLongAsTheJob) {
  static_assert(InlineJob::kInline<std::array<char, 64>>);
  static_assert(!InlineJob::kInline<std::array<char, InlineJob::kInlineBytes + 1>>);
  check_lifetime<8>();                            // in place
  check_lifetime<InlineJob::kInlineBytes * 2>();  // on the heap
}

// A vector of jobs grows by moving them: each still runs once, in its place.
TEST(InlineJob, SurvivesTheGrowthOfAVectorOfJobs) {
  std::vector<int> ran;
  std::vector<InlineJob> jobs;
  auto big = std::make_shared<std::array<char, 4096>>();
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0)
      jobs.emplace_back([&ran, i, big] { ran.push_back(i); });
    else
      jobs.emplace_back([&ran, i, pad = std::array<char, 200>{}] { ran.push_back(i + pad[0]); });
  }
  for (auto& job : jobs) job();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  jobs.clear();
  EXPECT_EQ(big.use_count(), 1);
}

}  // namespace
}  // namespace pw::host::net
