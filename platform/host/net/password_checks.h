// Which password checks run, and when. Checks wait per address in the order they came; the
// few threads that check passwords take them from the addresses in turn, so that one address
// sending many cannot make another wait for all of them. The throttle's rules decide whether
// an address's or an account's next check may start yet. Checks that would go beyond what an
// address, an account or the host may have waiting or under way are refused at once.
//
// A check is under way from its start until its answer has gone out, after the delay of a
// failure's answer; the answer of a check whose connection went away is waited out all the
// same, so that leaving early buys no earlier next guess. Only a waiting check is dropped
// when its connection goes. The caller supplies the time, so the rules can be tested without
// waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/login_throttle.h"

namespace pw::host::net {

class PasswordChecks {
 public:
  using Clock = LoginThrottle::Clock;
  using Ticket = std::uint64_t;

  struct Limits {
    std::size_t per_address = 8;  // waiting or under way
    std::size_t per_account = 8;
    std::size_t total = 256;
    std::size_t parallel = 2;  // the threads that check passwords
  };

  explicit PasswordChecks(Limits limits) : limits_(limits) {}

  LoginThrottle& throttle() { return throttle_; }

  // A check of `account` from `address`; false when it is refused (the host is busy). The
  // limit per account holds once the account has failures: until then its checks run side by
  // side and wait for nothing.
  bool add(Ticket ticket, const std::string& address, const std::string& account,
           Clock::time_point now);
  // The checks that start now (each takes a thread), in turn.
  std::vector<Ticket> start(Clock::time_point now);
  // When start() has something to give that it had not at its last call, without anything
  // else happening meanwhile (an account's wait runs out); none: not before the next add(),
  // checked() or answered().
  std::optional<Clock::time_point> next_start() const { return next_start_; }
  // A started check is done and its thread free: its outcome counts for the throttle.
  // Returns how long its answer waits.
  std::chrono::milliseconds checked(Ticket ticket, bool ok, Clock::time_point now);
  // Its answer has gone out (or was waited out for a connection that went away).
  void answered(Ticket ticket);
  // The connection of the check went away: true when the check was waiting and is dropped;
  // one under way goes on.
  bool cancel(Ticket ticket);

  std::size_t waiting() const;
  std::size_t under_way() const { return checks_.size() - waiting(); }
  std::size_t running() const { return running_; }

 private:
  enum class State { waiting, running, answering };
  struct Check {
    std::string address;
    std::string account;  // letter case folded
    State state = State::waiting;
  };
  struct Address {
    std::deque<Ticket> waiting;
    std::size_t under_way = 0;
    std::size_t held() const { return waiting.size() + under_way; }
  };
  struct Account {
    std::size_t held = 0;  // waiting or under way
    std::size_t under_way = 0;
  };

  bool may_start(const Check& check, const Address& address, Clock::time_point now);
  void begin(Ticket ticket, Check& check, Address& address);
  void release(std::map<Ticket, Check>::iterator it);

  Limits limits_;
  LoginThrottle throttle_;
  std::map<Ticket, Check> checks_;
  std::map<std::string, Address> addresses_;
  std::map<std::string, Account> accounts_;
  std::deque<std::string> turns_;  // addresses with waiting checks, the next first
  std::size_t running_ = 0;
  std::optional<Clock::time_point> next_start_;
};

}  // namespace pw::host::net
