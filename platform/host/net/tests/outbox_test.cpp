#include "net/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "net/batch_queue.h"

namespace pw::host::net {
namespace {

// Two queues of two loops that are run by hand, and what their jobs did.
struct TwoQueues {
  asio::io_context loop_a{1}, loop_b{1};
  BatchQueue a{loop_a}, b{loop_b};
  std::vector<std::string> ran;

  InlineJob job(std::string name) {
    return [this, name = std::move(name)] { ran.push_back(name); };
  }
  std::size_t run() {
    loop_a.restart();
    loop_b.restart();
    return loop_a.poll() + loop_b.poll();
  }
};

// Outside a batch a job leaves at once; inside, each queue's jobs leave a group at a time and
// the rest as the batch ends, every queue's in the order pushed.
TEST(Outbox, GathersEachQueuesJobsInGroupsWhileOpen) {
  TwoQueues q;
  Outbox outbox;
  const std::size_t a = outbox.slot(q.a), b = outbox.slot(q.b);
  EXPECT_EQ(outbox.slot(q.a), a) << "a queue keeps its place";
  outbox.push(a, q.job("alone"));
  q.run();
  EXPECT_EQ(q.ran, std::vector<std::string>{"alone"});

  q.ran.clear();
  outbox.open();
  for (std::size_t i = 0; i < Outbox::kGroup + 2; ++i) {
    outbox.push(a, q.job("a" + std::to_string(i)));
    if (i % 2 == 0) outbox.push(b, q.job("b" + std::to_string(i)));
  }
  q.run();
  std::vector<std::string> group;
  for (std::size_t i = 0; i < Outbox::kGroup; ++i) group.push_back("a" + std::to_string(i));
  EXPECT_EQ(q.ran, group) << "only a full group leaves while open";

  q.ran.clear();
  outbox.close();
  q.run();
  std::vector<std::string> rest{"a16", "a17"};
  for (std::size_t i = 0; i < Outbox::kGroup + 2; i += 2) rest.push_back("b" + std::to_string(i));
  EXPECT_EQ(q.ran, rest);

  q.ran.clear();
  outbox.push(b, q.job("after"));  // closed again: at once
  q.run();
  EXPECT_EQ(q.ran, std::vector<std::string>{"after"});
}

// A queue gathering into the outbox opens it for each batch it runs and closes it after: what
// its jobs push to other queues arrives whole and in order once the batch has run.
TEST(Outbox, AGatheringQueuesBatchSendsAllItsJobsPushedAsItEnds) {
  TwoQueues q;
  asio::io_context module_loop{1};
  BatchQueue module(module_loop);
  Outbox outbox;
  module.gather_into(outbox);
  const std::size_t a = outbox.slot(q.a), b = outbox.slot(q.b);
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    module.push([&q, &outbox, a, b, i] { outbox.push(i % 3 ? a : b, q.job(std::to_string(i))); });
  }
  module_loop.poll();
  q.run();
  ASSERT_EQ(q.ran.size(), std::size_t(kJobs));
  std::vector<int> on_a, on_b;
  for (const std::string& r : q.ran) (std::stoi(r) % 3 ? on_a : on_b).push_back(std::stoi(r));
  EXPECT_TRUE(std::is_sorted(on_a.begin(), on_a.end()));
  EXPECT_TRUE(std::is_sorted(on_b.begin(), on_b.end()));
}

}  // namespace
}  // namespace pw::host::net
