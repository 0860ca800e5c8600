#include "net/spinning_run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <ctime>
#include <future>
#include <thread>

namespace pw::host::net {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds cpu_time(std::thread& thread) {
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      clock_gettime(clock, &used) != 0)
    ADD_FAILURE() << "no processor time for the thread";
  return std::chrono::seconds(used.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::nanoseconds(used.tv_nsec));
}

TEST(SpinningRun, EndsAsRunDoesOutOfWorkOrStoppedWhileItSpins) {
  asio::io_context loop{1};
  int ran = 0;
  asio::post(loop, [&] {
    ++ran;
    asio::post(loop, [&] { ++ran; });
  });
  run_spinning(loop, 1ms);
  EXPECT_EQ(ran, 2);

  // Held by a guard, the loop would poll for an hour and then sleep for ever if the stop
  // were not seen while it spins.
  loop.restart();
  auto guard = asio::make_work_guard(loop);
  asio::post(loop, [&] { loop.stop(); });
  run_spinning(loop, 1h);
  EXPECT_TRUE(loop.stopped());
}

// Work another thread hands over runs whether the loop still polls or has gone to sleep, and
// a loop left idle sleeps instead of spinning.
TEST(SpinningRun, PollsOnlyRightAfterWork) {
  asio::io_context loop{1};
  auto guard = asio::make_work_guard(loop);
  std::thread thread([&] { run_spinning(loop, 1ms); });
  std::promise<void> first, second;
  asio::post(loop, [&] { first.set_value(); });
  first.get_future().wait();
  std::this_thread::sleep_for(300ms);  // the loop idle, as a host with no requests
  EXPECT_LT(cpu_time(thread), 30ms);
  asio::post(loop, [&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  guard.reset();
  thread.join();
}

}  // namespace
}  // namespace pw::host::net
