// The rules that slow down guessing, run against a simulated pool of password checks: each
// attempt's answer delay (from its sending to its answer) and how many checks run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "net/login_throttle.h"
#include "net/password_checks.h"

namespace pw::host::net {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kCheck = 100ms;  // how long one password check takes in the simulation

struct Attempt {
  // Counted from the simulation's start; attempts must be listed in ascending order, as the loop
  // looks only at the next unsent one.
  Ms sent;
  const char* address;
  const char* account;
  bool right = false;
};

struct Outcome {
  std::vector<Ms> answer_delays;  // per attempt; -1 ms: refused as busy
  std::size_t most_at_once = 0;   // checks running at the same time
};

// Sends the attempts at their times to checks run by `parallel` simulated threads, each check
// taking kCheck, and answers each as the checks say.
Outcome simulate(const std::vector<Attempt>& attempts, PasswordChecks::Limits limits = {}) {
  PasswordChecks checks(limits);
  const Clock::time_point zero{};
  Outcome out;
  // -2 ms marks an attempt that never got an answer: it matches no expected delay and differs from
  // -1 ms, a refusal.
  out.answer_delays.assign(attempts.size(), Ms{-2});
  std::map<Clock::time_point, std::vector<std::size_t>> check_ends, answers;
  std::size_t sent = 0;
  for (;;) {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (sent < attempts.size()) consider(zero + attempts[sent].sent);
    if (!check_ends.empty()) consider(check_ends.begin()->first);
    if (!answers.empty()) consider(answers.begin()->first);
    // A start held back by a delay may be all that is left to come: with six addresses against one
    // account nothing else is due after 300 ms, and without this the loop would stop with the last
    // two attempts unanswered.
    if (checks.next_start()) consider(*checks.next_start());
    if (!next) break;
    Clock::time_point now = *next;
    for (; sent < attempts.size() && zero + attempts[sent].sent <= now; ++sent)
      if (!checks.add(sent, attempts[sent].address, attempts[sent].account, now))
        out.answer_delays[sent] = Ms{-1};
    if (auto it = check_ends.find(now); it != check_ends.end()) {
      for (std::size_t i : it->second)
        answers[now + checks.checked(i, attempts[i].right, now)].push_back(i);
      check_ends.erase(it);
    }
    // A zero delay files the answer under now, so this step follows the ends of checks and sends
    // it in the same pass.
    if (auto it = answers.find(now); it != answers.end()) {
      for (std::size_t i : it->second) {
        checks.answered(i);
        out.answer_delays[i] = std::chrono::duration_cast<Ms>(now - zero - attempts[i].sent);
      }
      answers.erase(it);
    }
    // Starts come last, so that a check that ended or an answer that left at this instant already
    // makes room for the next one.
    for (auto i : checks.start(now)) check_ends[now + kCheck].push_back(i);
    out.most_at_once = std::max(out.most_at_once, checks.running());
  }
  return out;
}

// An address's failures hold back its answers, an account's hold back its next check. Lone
// guesser: the fourth check fails at 3.1 s and is answered 1 s later, so after 1100 ms. Many
// addresses: two checks run together until 100 ms, then one at a time; the fourth failure, at 300
// ms, lets the fifth check start at 1300 and be answered at 1400.
TEST(LoginThrottle, RulesForSequencesOfAttempts) {
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
    // One address against many accounts: the first four checks run in pairs, since two failures do
    // not slow an address yet. The fourth fails at 200 ms and is answered at 1200; only then does
    // the fifth start, to fail at 1300 and be answered 2 s later, at 3300.
    std::vector<Ms> answer_delays;
    std::size_t most_at_once;
  } cases[] = {
      {"one guesser: three free failures, then the address's answers wait, doubling",
       {{0ms, "a", "alice"},
        {1s, "a", "alice"},
        {2s, "a", "alice"},
        {3s, "a", "alice"},
        {5s, "a", "alice"}},
       {100ms, 100ms, 100ms, 1100ms, 2100ms},
       1},
      {"many addresses against one account: one check at a time, each after the account's delay",
       {{0ms, "a1", "alice"},
        {0ms, "a2", "alice"},
        {0ms, "a3", "alice"},
        {0ms, "a4", "alice"},
        {0ms, "a5", "alice"},
        {0ms, "a6", "alice"}},
       {100ms, 100ms, 200ms, 300ms, 1400ms, 3500ms},
       2},
      {"the right password after a run of wrong ones waits its turn and the delay",
       {{0ms, "a1", "alice"},
        {0ms, "a2", "alice"},
        {0ms, "a3", "alice"},
        {0ms, "a4", "alice"},
        {0ms, "a5", "alice"},
        {50ms, "home", "alice", true}},
       {100ms, 100ms, 200ms, 300ms, 1400ms, 3450ms},
       2},
      {"one address against many accounts: once slowed, one check at a time after each answer",
       {{0ms, "x", "b1"},
        {0ms, "x", "b2"},
        {0ms, "x", "b3"},
        {0ms, "x", "b4"},
        {0ms, "x", "b5"},
        {0ms, "x", "b6"}},
       {100ms, 100ms, 200ms, 1200ms, 3300ms, 7400ms},
       2},
      {"a slowed address's queue does not hold up another address",
       {{0ms, "x", "b1"},
        {200ms, "x", "b2"},
        {400ms, "x", "b3"},
        {600ms, "x", "b4"},
        {600ms, "x", "b5"},
        {600ms, "x", "b6"},
        {650ms, "home", "alice", true}},
       {100ms, 100ms, 100ms, 1100ms, 3200ms, 7300ms, 100ms},
       2},
      {"a success forgives the account: its next check waits for nothing",
       {{0ms, "a1", "alice"},
        {0ms, "a2", "alice"},
        {0ms, "a3", "alice"},
        {0ms, "a4", "alice"},
        {1s, "home", "alice", true},
        {2s, "a5", "alice"}},
       {100ms, 100ms, 200ms, 300ms, 400ms, 100ms},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = simulate(c.attempts);
    EXPECT_EQ(out.answer_delays, c.answer_delays);
    EXPECT_EQ(out.most_at_once, c.most_at_once);
  }
}

// Attempts sent at one instant are all added before any of them starts. The account's limit holds
// only once it has a failure: after the one at 0 ms three of four more get in, while an account
// without failures takes all four.
TEST(LoginThrottle, ChecksBeyondTheLimitsAreRefusedAtOnce) {
  // The most checks per address, per account and for the whole host, then how many run at once.
  PasswordChecks::Limits limits{2, 3, 5, 2};
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
    std::vector<bool> refused;
  } cases[] = {
      {"per address",
       {{0ms, "x", "a"}, {0ms, "x", "b"}, {0ms, "x", "c"}, {0ms, "y", "d"}},
       {false, false, true, false}},
      {"per account, once it has failures",
       {{0ms, "0", "a"},
        {1s, "1", "a"},
        {1s, "2", "a"},
        {1s, "3", "a"},
        {1s, "4", "a"},
        {1s, "5", "b"}},
       {false, false, false, false, true, false}},
      {"per account, none before",
       {{0ms, "1", "a"}, {0ms, "2", "a"}, {0ms, "3", "a"}, {0ms, "4", "a"}},
       {false, false, false, false}},
      {"for the host",
       {{0ms, "1", "a"},
        {0ms, "2", "b"},
        {0ms, "3", "c"},
        {0ms, "4", "d"},
        {0ms, "5", "e"},
        {0ms, "6", "f"}},
       {false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = simulate(c.attempts, limits);
    for (std::size_t i = 0; i < c.refused.size(); ++i)
      EXPECT_EQ(out.answer_delays[i] == Ms{-1}, c.refused[i]) << "attempt " << i;
  }
}

// A check whose connection went away is dropped while it waits, and makes room for another;
// one under way is checked and answered all the same, so leaving buys no earlier next guess.
TEST(LoginThrottle, ChecksOfConnectionsThatWentAway) {
  PasswordChecks checks({8, 8, 3, 1});
  Clock::time_point now{};
  ASSERT_TRUE(checks.add(1, "x", "a", now));
  ASSERT_TRUE(checks.add(2, "x", "b", now));
  ASSERT_TRUE(checks.add(3, "x", "c", now));
  EXPECT_FALSE(checks.add(4, "y", "d", now));
  EXPECT_EQ(checks.start(now), std::vector<PasswordChecks::Ticket>{1});
  EXPECT_FALSE(checks.cancel(1)) << "under way";
  EXPECT_TRUE(checks.cancel(2));
  EXPECT_TRUE(checks.add(4, "y", "d", now));
  checks.checked(1, false, now);
  checks.answered(1);
  // Ticket 2 was cancelled, so 3 is next; 4 took its room and still waits, as only one check runs
  // at a time.
  EXPECT_EQ(checks.start(now), std::vector<PasswordChecks::Ticket>{3});
  EXPECT_EQ(checks.waiting(), 1u);
  EXPECT_EQ(checks.under_way(), 1u);
}

TEST(LoginThrottle, CountsOnlyTheLastFifteenMinutes) {
  LoginThrottle throttle;
  Clock::time_point now{};
  for (int i = 0; i < 3; ++i) throttle.note_failure("alice", "a", now);
  EXPECT_EQ(throttle.note_failure("alice", "a", now + 14min), 1s);
  // The first three are now older than the window; the fourth is not.
  EXPECT_EQ(throttle.note_failure("alice", "a", now + 15min), 0ms);
  // The two failures left bring no delay but still slow the account, whose name is matched without
  // regard to case.
  EXPECT_TRUE(throttle.slows_account("ALICE", now + 15min));
  EXPECT_FALSE(throttle.slows_account("alice", now + 31min));
}

TEST(LoginThrottle, DelaysDoubleUpToThirtySeconds) {
  LoginThrottle throttle;
  Clock::time_point now{};
  // The fourth failure brings 1 s and each further one doubles it up to 16 s at the eighth; the
  // ninth stops at 30 s instead of 32.
  const Ms expected[] = {0ms, 0ms, 0ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(throttle.note_failure("alice", "10.0.0.1", now), expected[i]) << "failure " << i + 1;
    // No time has passed since the failure, so the whole delay is still to wait; account and
    // address have gathered the same failures, so both figures agree.
    EXPECT_EQ(throttle.account_wait("Alice", now), expected[i]) << "failure " << i + 1;
  }
}

}  // namespace
}  // namespace pw::host::net
