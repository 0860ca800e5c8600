// Checks logins against the host's accounts: passwords against their Argon2id hashes on a
// few threads away from the loop, tokens against their stored hashes; slows down repeated
// failures, keeps what waits for a check within bounds, and issues "remember me" tokens.
// It is its loop's: every call is made there and every answer comes back there. It uses its
// own connection to the user database.
#pragma once

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/host.h"
#include "net/password_checks.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

struct LoginOutcome {
  bool ok = false;
  bool busy = false;  // not checked: the host has as many checks waiting as it may
  std::string user;   // the account's id as the host keeps it
  std::string token;  // issued when a password login asked to be remembered
};

class Authenticator : public std::enable_shared_from_this<Authenticator> {
 public:
  // Runs a job off the loop (the job posts its result back itself).
  using OffLoop = std::function<void(std::function<void()> job)>;
  using PasswordCheck = std::function<bool(const std::string& hash, std::string_view password)>;
  using Ticket = PasswordChecks::Ticket;

  // `limits.parallel` checks are handed to `off_loop` at a time: as many as it has threads.
  // `check` defaults to password_matches; a cheaper one serves fuzzing.
  static std::shared_ptr<Authenticator> make(asio::io_context& loop, UserStore& users,
                                             OffLoop off_loop, PasswordChecks::Limits limits,
                                             PasswordCheck check = {});
  // The limits of the host's settings, for `parallel` threads.
  static PasswordChecks::Limits limits_of(const HostLimits& limits, std::size_t parallel);

  // Answers `login` from `address` once, on the loop and never before check() returns (a
  // failure only after the throttle's delay), unless cancel() is called first.
  Ticket check(const channel::Login& login, const std::string& address,
               std::function<void(LoginOutcome)> done);
  // The connection went away: no answer; a check not yet started is dropped.
  void cancel(Ticket ticket);
  // Revokes the token a session logged in with or was given.
  void forget(const std::string& token);
  // The host stops: every login not yet answered is answered now, as failed.
  void stop();

 private:
  struct Pending {
    channel::Login login;  // the secret is wiped once the check has it
    std::string address;
    std::function<void(LoginOutcome)> done;  // none once cancelled
    std::unique_ptr<asio::steady_timer> delay;
  };

  Authenticator(asio::io_context& loop, UserStore& users, OffLoop off_loop,
                PasswordChecks::Limits limits, PasswordCheck check);
  void check_password(Ticket ticket, const channel::Login& login, const std::string& address,
                      std::function<void(LoginOutcome)> done);
  void start_checks();
  void arm_wake();
  void run_check(Ticket ticket, Pending& pending);
  void password_checked(Ticket ticket, bool matched, const std::optional<std::string>& hash);
  void check_token(const channel::Login& login, const std::string& address,
                   std::function<void(LoginOutcome)> done);
  void answer_later(Ticket ticket, std::chrono::milliseconds delay);
  void answer(Ticket ticket, LoginOutcome outcome);
  LoginOutcome succeed(const std::string& user, bool remember);
  bool still_the_password(const std::string& user, const std::string& hash);

  asio::io_context& loop_;
  UserStore& users_;
  OffLoop off_loop_;
  PasswordCheck check_;
  PasswordChecks checks_;
  std::map<Ticket, Pending> pending_;  // password logins not yet answered
  Ticket next_ticket_ = 1;
  asio::steady_timer wake_;  // when a check held back by an account's delay may start
  std::map<std::uint64_t, std::unique_ptr<asio::steady_timer>> token_delays_;
  std::uint64_t next_token_delay_ = 1;
};

}  // namespace pw::host::net
