#include "net/batch_queue.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pw::host::net
