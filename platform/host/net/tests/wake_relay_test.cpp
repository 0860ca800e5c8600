#include "net/wake_relay.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "net/batch_queue.h"
#include "net/spinning_run.h"

namespace pw::host::net {
namespace {

using namespace std::chrono_literals;

// Each loop here is run by the test itself, so poll() shows whether the batch's run was posted.
struct RelayedQueue {
  asio::io_context loop{1};
  BatchQueue queue{loop};
  explicit RelayedQueue(WakeRelay& relay) { queue.wake_through(relay); }
};

// `other` stands for another I/O thread's loop, whose polling the test plays.
TEST(WakeRelay, ASleepingLoopsWakeUpIsLeftToAPollingOne) {
  WakeRelay relay;
  RelayedQueue target(relay), other(relay);
  const std::size_t polls = other.queue.relay_slot();
  int ran = 0;

  target.queue.push([&] { ++ran; });  // no loop polls: posted at once
  EXPECT_EQ(target.loop.poll(), 1u);
  EXPECT_EQ(ran, 1);

  relay.start_polling(polls);
  target.queue.push([&] { ++ran; });
  target.queue.push([&] { ++ran; });  // rides along: one wake-up for both
  target.loop.restart();
  EXPECT_EQ(target.loop.poll(), 0u) << "posted by the asker while another loop polls";
  relay.poll();
  EXPECT_EQ(target.loop.poll(), 1u);
  EXPECT_EQ(ran, 3);

  // A loop that polls itself needs no wake-up: its post is made at once.
  relay.start_polling(target.queue.relay_slot());
  target.queue.push([&] { ++ran; });
  target.loop.restart();
  EXPECT_EQ(target.loop.poll(), 1u);
  relay.stop_polling(target.queue.relay_slot());

  // A loop that stops polling posts what was asked before it.
  target.queue.push([&] { ++ran; });
  relay.stop_polling(polls);
  target.loop.restart();
  EXPECT_EQ(target.loop.poll(), 1u);
  EXPECT_EQ(ran, 5);
}

// From its ask to its post, a wake-up counts as the loop's work: a loop that would otherwise
// be out of work waits for the batch instead of ending without it.
TEST(WakeRelay, TheLoopDoesNotEndWhileItsWakeUpWaits) {
  WakeRelay relay;
  RelayedQueue target(relay), other(relay);
  std::atomic<bool> ran{false};
  relay.start_polling(other.queue.relay_slot());
  target.queue.push([&] { ran = true; });
  std::thread poller([&] { relay.stop_polling(other.queue.relay_slot()); });
  target.loop.run();
  poller.join();
  EXPECT_TRUE(ran);
}

// Loops that sleep and poll in turn, woken through the relay by other threads' work: every job
// runs once, in each pusher's order (and ThreadSanitizer sees the hand-overs). With no polling
// (`serve --poll-us 0`) a loop marks itself polling only for the moment it stops.
void run_jobs_from_many_threads(std::chrono::microseconds spin) {
  constexpr int kLoops = 3, kPushers = 4, kJobs = 2000;
  WakeRelay relay;
  std::vector<std::unique_ptr<RelayedQueue>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> running;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<RelayedQueue>(relay));
    guards.push_back(asio::make_work_guard(loops.back()->loop));
  }
  for (auto& l : loops)
    running.emplace_back([queue = &l->queue, spin] { run_spinning(*queue, spin); });

  std::vector<std::vector<int>> seen(kPushers * kLoops);  // each touched on one loop only
  std::atomic<int> done{0};
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      for (int j = 0; j < kJobs; ++j) {
        int l = j % kLoops;
        loops[l]->queue.push([&, p, j, l] {
          seen[p * kLoops + l].push_back(j);
          ++done;
        });
        if (j % 64 == 0) std::this_thread::sleep_for(50us);  // lets the loops fall asleep
      }
    });
  }
  for (auto& t : pushers) t.join();
  guards.clear();
  for (auto& t : running) t.join();
  EXPECT_EQ(done, kPushers * kJobs) << "polling " << spin.count() << " us";
  for (const auto& jobs : seen) {
    for (std::size_t i = 1; i < jobs.size(); ++i) ASSERT_LT(jobs[i - 1], jobs[i]);
  }
}

TEST(WakeRelay, JobsFromManyThreadsAllRunInOrderAcrossSleepingAndPollingLoops) {
  for (auto spin : {20us, 0us}) run_jobs_from_many_threads(spin);
}

}  // namespace
}  // namespace pw::host::net
