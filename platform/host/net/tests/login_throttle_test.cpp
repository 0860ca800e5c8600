#include "net/login_throttle.h"

#include <gtest/gtest.h>

namespace pw::host::net {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, DelaysAfterThreeFailuresDoublingUpToThirtySeconds) {
  LoginThrottle throttle;
  Clock::time_point now{};
  const std::chrono::milliseconds expected[] = {0ms, 0ms, 0ms, 1s,  2s,  4s,
                                                8s,  16s, 30s, 30s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(throttle.note_failure("alice", "10.0.0.1", now), expected[i]) << "failure " << i + 1;
    now += 1s;
  }
}

TEST(LoginThrottle, CountsOnlyTheLastFifteenMinutes) {
  LoginThrottle throttle;
  Clock::time_point now{};
  for (int i = 0; i < 3; ++i) throttle.note_failure("alice", "a", now);
  EXPECT_EQ(throttle.note_failure("alice", "a", now + 14min), 1s);
  // The first three are now older than the window; the fourth is not.
  EXPECT_EQ(throttle.note_failure("alice", "a", now + 15min), 0ms);
}

TEST(LoginThrottle, CountsPerAccountIgnoringCaseAndPerAddress) {
  Clock::time_point now{};
  {
    LoginThrottle throttle;  // one account from many addresses
    for (const char* a : {"a", "b", "c"}) throttle.note_failure("alice", a, now);
    EXPECT_EQ(throttle.note_failure("ALICE", "d", now), 1s);
    EXPECT_EQ(throttle.note_failure("bob", "e", now), 0ms);
  }
  {
    LoginThrottle throttle;  // many accounts from one address
    for (const char* user : {"a", "b", "c"}) throttle.note_failure(user, "10.0.0.1", now);
    EXPECT_EQ(throttle.note_failure("d", "10.0.0.1", now), 1s);
    EXPECT_EQ(throttle.note_failure("e", "10.0.0.2", now), 0ms);
  }
}

TEST(LoginThrottle, ASuccessForgivesTheAccountButNotTheAddress) {
  LoginThrottle throttle;
  Clock::time_point now{};
  for (int i = 0; i < 4; ++i) throttle.note_failure("alice", "here", now);
  throttle.note_success("Alice");
  EXPECT_EQ(throttle.note_failure("alice", "elsewhere", now), 0ms);
  EXPECT_EQ(throttle.note_failure("bob", "here", now), 2s);
}

}  // namespace
}  // namespace pw::host::net
