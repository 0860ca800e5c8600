#include "net/batch_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pw::host::net {
namespace {

// Each job of a batch is warmed stage by stage before it runs, every stage once and in order;
// a job far enough back in the batch gets them all.
TEST(BatchQueue, WarmsEachJobStageByStageBeforeItRuns) {
  constexpr int kJobs = 6;
  asio::io_context loop{1};
  BatchQueue queue(loop);
  std::vector<std::string> seen;
  struct Tag {
    std::vector<std::string>* seen;
    int job;
  };
  std::vector<Tag> tags;
  for (int j = 0; j < kJobs; ++j) tags.push_back({&seen, j});
  auto touch = [](const JobWarm& warm, int stage) {
    const auto* tag = static_cast<const Tag*>(warm.object);
    tag->seen->push_back(std::to_string(tag->job) + "." + std::to_string(stage));
  };
  for (int j = 0; j < kJobs; ++j)
    queue.push([&seen, j] { seen.push_back(std::to_string(j) + " runs"); }, {touch, &tags[j]});
  queue.push([&seen] { seen.push_back("unwarmed runs"); });
  loop.run();

  auto at = [&](const std::string& what) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == what) return static_cast<int>(i);
    }
    return -1;
  };
  for (int j = 0; j < kJobs; ++j) {
    int runs = at(std::to_string(j) + " runs"), before = -1;
    ASSERT_GE(runs, 0);
    for (int stage = 0; stage < BatchQueue::kWarmStages; ++stage) {
      int warmed = at(std::to_string(j) + "." + std::to_string(stage));
      if (j >= BatchQueue::kWarmStages) {
        EXPECT_GE(warmed, 0) << j << "." << stage;
      }
      if (warmed < 0) continue;
      EXPECT_GT(warmed, before) << j << "." << stage;
      EXPECT_LT(warmed, runs) << j << "." << stage;
      before = warmed;
    }
  }
  EXPECT_EQ(seen.back(), "unwarmed runs");
}

// The warm-up reaches every line an object lies on, also the last of one that starts late in
// a line and ends early in another.
TEST(Prefetch, CoversEveryLineAnObjectLiesOn) {
  struct Case {
    std::uintptr_t start;
    std::size_t size;
    std::size_t lines;
  };
  constexpr std::uintptr_t kBase = 64 * 1000;
  for (Case c : {Case{kBase, 0, 0}, Case{kBase, 1, 1}, Case{kBase, 64, 1}, Case{kBase, 65, 2},
                 Case{kBase + 63, 1, 1}, Case{kBase + 63, 2, 2}, Case{kBase + 60, 10, 2},
                 Case{kBase + 48, 0x1f0, 9}, Case{kBase + 16, 128, 3}}) {
    LineSpan span = lines_of(reinterpret_cast<const void*>(c.start), c.size);
    EXPECT_EQ(span.count, c.lines) << c.start - kBase << "+" << c.size;
    if (c.size == 0) continue;
    EXPECT_EQ(span.first % kCacheLine, 0u);
    EXPECT_LE(span.first, c.start);
    EXPECT_GE(span.first + span.count * kCacheLine, c.start + c.size);
  }
}

}  // namespace
}  // namespace pw::host::net
