// Slows down guessing. Failed logins are counted for 15 minutes, per account (ignoring letter
// case) and per address; after a few, each further one costs a delay that doubles with every
// failure, up to a limit:
// - for an address, in the answer: its failures are answered late, and once it is slowed its
//   password checks run one at a time, each waiting for the one before to be answered; so
//   guesses sent on many connections at once are slowed down as much as guesses sent one
//   after another;
// - for an account, before the check: from its first failure its checks run one at a time,
//   and after a few each waits out the account's delay before it starts, whatever the address
//   and whatever the password. Guesses from many addresses (which IPv6 gives away) are slowed
//   down as one address's are, and the right password is not let in at once after a run of
//   wrong ones.
// The caller supplies the time, so the rules can be tested without waiting.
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

  // Records a failed login for `account` from `address`; returns how long its answer waits:
  // the address's delay.
  std::chrono::milliseconds note_failure(std::string_view account, std::string_view address,
                                         Clock::time_point now);
  // A successful login forgives the account's failures (not the address's).
  void note_success(std::string_view account);
  // Whether the address's password checks run one at a time now.
  bool slows_address(std::string_view address, Clock::time_point now) const;
  // Whether the account's password checks run one at a time now.
  bool slows_account(std::string_view account, Clock::time_point now) const;
  // How long a password check for the account must still wait before it starts (zero: it
  // may start now).
  Clock::duration account_wait(std::string_view account, Clock::time_point now) const;

  static std::string fold_case(std::string_view text);

 private:
  using Failures = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
  static std::size_t record(Failures& failures, std::string key, Clock::time_point now);
  static std::size_t recent(const Failures& failures, std::string_view key, Clock::time_point now);
  static void forget_stale(Failures& failures, Clock::time_point now);

  Failures accounts_;
  Failures addresses_;
};

}  // namespace pw::host::net
