// Checks logins against the host's accounts: passwords against their Argon2id hashes away
// from the loop, tokens against their stored hashes; slows down repeated failures and issues
// "remember me" tokens. Every answer comes back on the host's loop.
#pragma once

#include <asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "net/login_throttle.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

struct LoginOutcome {
  bool ok = false;
  std::string user;   // the account's id as the host keeps it
  std::string token;  // issued when a password login asked to be remembered
};

class Authenticator : public std::enable_shared_from_this<Authenticator> {
 public:
  // Runs a job off the loop (the job posts its result back itself).
  using OffLoop = std::function<void(std::function<void()> job)>;
  using PasswordCheck = std::function<bool(const std::string& hash, std::string_view password)>;

  // `check` defaults to password_matches; a cheaper one serves fuzzing.
  static std::shared_ptr<Authenticator> make(Host& host, OffLoop off_loop,
                                             PasswordCheck check = {});

  // Answers `login` from `address` once, on the loop and never before check() returns; a
  // failure only after the throttle's delay.
  void check(const channel::Login& login, const std::string& address,
             std::function<void(LoginOutcome)> done);
  // Revokes the token a session logged in with or was given.
  void forget(const std::string& token);
  // The host stops: failures waiting for their answer are answered now.
  void stop();

 private:
  Authenticator(Host& host, OffLoop off_loop, PasswordCheck check);
  void check_password(const channel::Login& login, const std::string& address,
                      std::function<void(LoginOutcome)> done);
  void start_password_check(channel::Login login, const std::string& address,
                            std::function<void(LoginOutcome)> done);
  void password_check_answered(const std::string& address);
  void check_token(const channel::Login& login, const std::string& address,
                   std::function<void(LoginOutcome)> done);
  void finish(bool matched, const std::string& user, bool remember, const std::string& address,
              std::function<void(LoginOutcome)> done);
  LoginOutcome succeed(const std::string& user, bool remember);
  bool still_the_password(const std::string& user, const std::string& hash);

  Host& host_;
  OffLoop off_loop_;
  PasswordCheck check_;
  LoginThrottle throttle_;
  std::vector<std::weak_ptr<asio::steady_timer>> delayed_;
  // Password checks per address: those under way (until answered), and those of a slowed
  // address waiting for them.
  struct Waiting {
    channel::Login login;
    std::function<void(LoginOutcome)> done;
  };
  struct AddressChecks {
    int under_way = 0;
    std::deque<Waiting> waiting;
  };
  std::map<std::string, AddressChecks, std::less<>> checks_;
};

}  // namespace pw::host::net
