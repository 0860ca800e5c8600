/*
 * Runs one limiter on invented times to show which lines pass, kind by kind.
 */
#include "net/log_limiter.h"

#include <gtest/gtest.h>

namespace pw::host::net {
namespace {

using namespace std::chrono_literals;

TEST(LogLimiter, OneLineOfAKindInTenSecondsTellingHowManyWereLeftOut) {
  LogLimiter limiter;
  LogLimiter::Clock::time_point now{};
  EXPECT_EQ(limiter.pass("refused", "a", now), "a");
  EXPECT_FALSE(limiter.pass("refused", "b", now + 1s));
  EXPECT_FALSE(limiter.pass("refused", "c", now + 9s));
  EXPECT_EQ(limiter.pass("busy", "other kind", now + 9s), "other kind");
  // Exactly ten seconds after "a" is enough; "b" and "c" are the two counted, and the count then
  // restarts, so "e" goes out bare.
  EXPECT_EQ(limiter.pass("refused", "d", now + 10s),
            "d (and 2 more like it since the last such line)");
  EXPECT_EQ(limiter.pass("refused", "e", now + 30s), "e");
}

}  // namespace
}  // namespace pw::host::net
