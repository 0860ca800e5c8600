// Slows down guessing: after a few failed logins within a while, for the same account or from
// the same address, each further failure is answered only after a delay that doubles with
// every failure, up to a limit. The caller supplies the time, so the rule can be tested
// without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace pw::host::net {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::minutes kWindow{15};
  static constexpr std::size_t kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMaxDelay{30000};

  // Records a failed login for `account` (compared ignoring letter case) from `address`;
  // returns how long its answer waits: the longer of the two delays.
  std::chrono::milliseconds note_failure(std::string_view account, std::string_view address,
                                         Clock::time_point now);
  // A successful login forgives the account's failures (not the address's).
  void note_success(std::string_view account);
  // Whether failures from `address` are answered late now: its password checks then run one
  // at a time, so that guesses sent on many connections at once are slowed down as much as
  // guesses sent one after another.
  bool slows_address(std::string_view address, Clock::time_point now) const;

 private:
  using Failures = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
  static std::chrono::milliseconds record(Failures& failures, std::string key,
                                          Clock::time_point now);
  static void forget_stale(Failures& failures, Clock::time_point now);

  Failures accounts_;
  Failures addresses_;
};

}  // namespace pw::host::net
