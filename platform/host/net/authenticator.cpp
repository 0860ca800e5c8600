/*
 * Takes a login through its check to one answer, on the loop. Tokens are verified right there; a
 * password login enters pending_ and checks_ under one ticket, start_checks() hands those that may
 * run to off_loop_, and the job posts its result to password_checked(). That answers at once or,
 * through answer_later(), after a delay, and then looks for the next check to start. Posted work
 * and timers hold only weak pointers, so those that outlast the object do nothing.
 */
#include "net/authenticator.h"

#include <sodium.h>

#include <asio/post.hpp>

#include "net/log_text.h"
#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

// Checking a password against this when the account is unknown or has none takes as long as
// a real check, so the answer's timing does not tell an unknown user from a wrong password.
const std::string& decoy_hash() {
  // A function-local static is made once, even when several checking threads ask for it first at
  // the same moment.
  static const std::string hash = [] {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char secret[2 * sizeof bytes + 1];
    sodium_bin2hex(secret, sizeof secret, bytes, sizeof bytes);
    auto made = hash_password(secret);
    return made ? *made : std::string();
  }();
  return hash;
}

// clear() alone would only reset the length and leave the characters in memory, so they are
// overwritten first.
void wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

std::shared_ptr<Authenticator> Authenticator::make(asio::io_context& loop, UserStore& users,
                                                   OffLoop off_loop, PasswordChecks::Limits limits,
                                                   PasswordCheck check) {
  if (!check) check = password_matches;
  // The constructor is private, which rules out std::make_shared; a shared owner is needed because
  // weak_from_this() gives the handlers their pointer.
  return std::shared_ptr<Authenticator>(
      new Authenticator(loop, users, std::move(off_loop), limits, std::move(check)));
}

PasswordChecks::Limits Authenticator::limits_of(const HostLimits& limits, std::size_t parallel) {
  // Filled by position: the order must match the fields of PasswordChecks::Limits.
  return {limits.password_checks_per_address, limits.password_checks_per_account,
          limits.password_checks, parallel};
}

Authenticator::Authenticator(asio::io_context& loop, UserStore& users, OffLoop off_loop,
                             PasswordChecks::Limits limits, PasswordCheck check)
    : loop_(loop),
      users_(users),
      off_loop_(std::move(off_loop)),
      check_(std::move(check)),
      checks_(limits),
      wake_(loop) {}

Authenticator::Ticket Authenticator::check(const channel::Login& login, const std::string& address,
                                           std::function<void(LoginOutcome)> done) {
  if (login.method == channel::Login::Method::token) {
    check_token(login, address, std::move(done));
    // Password tickets start at 1, so cancel() with 0 finds nothing: a token login cannot be
    // cancelled this way.
    return 0;
  }
  Ticket ticket = next_ticket_++;
  check_password(ticket, login, address, std::move(done));
  return ticket;
}

void Authenticator::cancel(Ticket ticket) {
  auto it = pending_.find(ticket);
  if (it == pending_.end()) return;
  // True only for a check not yet started; one under way keeps its entry, which password_checked()
  // and answer() still need to finish the ticket.
  if (checks_.cancel(ticket)) {
    wipe(it->second.login.secret);
    pending_.erase(it);
    start_checks();  // another address's check may take the place
  } else {
    it->second.done = nullptr;  // checked all the same; its answer is waited out
  }
}

void Authenticator::forget(const std::string& token) {
  if (auto revoked = users_.revoke_token(token); !revoked)
    log::error("cannot revoke a token: " + revoked.error().message);
}

void Authenticator::check_password(Ticket ticket, const channel::Login& login,
                                   const std::string& address,
                                   std::function<void(LoginOutcome)> done) {
  if (!checks_.add(ticket, address, login.user, LoginThrottle::Clock::now())) {
    // Posted rather than called, so that done never runs inside check(). The ticket is not in
    // pending_, and cancelling it does nothing.
    asio::post(loop_, [done = std::move(done)] {
      LoginOutcome busy;
      busy.busy = true;
      done(busy);
    });
    return;
  }
  // The entry must be there before start_checks(), which may pick this very ticket and looks it up
  // with at().
  pending_[ticket] = Pending{login, address, std::move(done), nullptr};
  start_checks();
}

void Authenticator::start_checks() {
  for (Ticket ticket : checks_.start(LoginThrottle::Clock::now()))
    run_check(ticket, pending_.at(ticket));
  arm_wake();
}

// A check held back by its account's delay starts when the delay runs out, also when nothing
// else happens meanwhile.
void Authenticator::arm_wake() {
  auto at = checks_.next_start();
  if (!at) return;
  // Setting a new expiry cancels the wait armed before; that handler gets an error code and
  // returns, so one wake-up at most stays in force.
  wake_.expires_at(*at);
  wake_.async_wait([self = weak_from_this()](const asio::error_code& ec) {
    if (auto me = self.lock(); me && !ec) me->start_checks();
  });
}

void Authenticator::run_check(Ticket ticket, Pending& pending) {
  std::optional<std::string> hash;
  if (valid_user_id(pending.login.user)) {
    auto stored = users_.password_hash(pending.login.user);
    if (stored && *stored) hash = std::move(**stored);
  }
  // The job runs on another thread, so it takes copies of what it needs and touches no member;
  // only the handler it posts locks the weak pointer, back on the loop.
  auto job = [self = weak_from_this(), &loop = loop_, check = check_, hash = std::move(hash),
              password = std::move(pending.login.secret), ticket]() mutable {
    // The check stands before has_value() on purpose: the other way round, && would skip it for an
    // unknown account and the answer would come sooner.
    bool matched = check(hash ? *hash : decoy_hash(), password) && hash.has_value();
    wipe(password);
    asio::post(loop, [self, matched, hash = std::move(hash), ticket] {
      if (auto me = self.lock()) me->password_checked(ticket, matched, hash);
    });
  };
  wipe(pending.login.secret);
  off_loop_(std::move(job));
}

void Authenticator::password_checked(Ticket ticket, bool matched,
                                     const std::optional<std::string>& hash) {
  auto it = pending_.find(ticket);
  if (it == pending_.end()) return;  // answered by stop()
  // A reference into the pending entry, which answer() erases: it must not be used after that
  // call.
  const std::string& user = it->second.login.user;
  // The password may have been changed (its tokens revoked) while it was checked: only the
  // hash that is still the account's lets the login in.
  LoginOutcome outcome;
  // The hash may be dereferenced because matched is true only when there was one.
  if (matched && still_the_password(user, *hash))
    outcome = succeed(user, it->second.login.remember);
  auto delay = checks_.checked(ticket, outcome.ok, LoginThrottle::Clock::now());
  if (outcome.ok) {
    log::info("login of " + log_text(outcome.user) + " from " + it->second.address);
    answer(ticket, std::move(outcome));
  } else {
    log::info("failed login as " + log_text(user) + " from " + it->second.address +
              (delay.count() ? ", answered after " + std::to_string(delay.count()) + " ms" : ""));
    answer_later(ticket, delay);
  }
  start_checks();
}

// A failure's answer waits out its delay even when its connection has gone: only then may
// the address's next check start.
void Authenticator::answer_later(Ticket ticket, std::chrono::milliseconds delay) {
  if (delay.count() == 0) return answer(ticket, LoginOutcome{});
  auto& timer = pending_.at(ticket).delay;
  timer = std::make_unique<asio::steady_timer>(loop_, delay);
  timer->async_wait([self = weak_from_this(), ticket](const asio::error_code& ec) {
    auto me = self.lock();
    if (!me || ec) return;
    me->answer(ticket, LoginOutcome{});
    me->start_checks();
  });
}

void Authenticator::answer(Ticket ticket, LoginOutcome outcome) {
  auto it = pending_.find(ticket);
  if (it == pending_.end()) return;
  // The callback is taken out and the ticket closed in both places before it runs, so it may
  // safely call check() or cancel() itself.
  auto done = std::move(it->second.done);
  pending_.erase(it);
  checks_.answered(ticket);
  if (done) done(std::move(outcome));
}

void Authenticator::check_token(const channel::Login& login, const std::string& address,
                                std::function<void(LoginOutcome)> done) {
  bool matched = false;
  if (valid_user_id(login.user)) {
    auto verified = users_.verify_token(login.user, login.secret);
    if (!verified) log::error("cannot check a token: " + verified.error().message);
    matched = verified && *verified;
  }
  LoginOutcome outcome;
  // No new token is issued here: the client already holds the one it logged in with.
  if (matched) outcome = succeed(login.user, false);
  std::chrono::milliseconds delay{0};
  if (outcome.ok) {
    // Token and password logins share one throttle, so failures of either kind count towards the
    // same delays.
    checks_.throttle().note_success(login.user);
    log::info("login of " + log_text(outcome.user) + " from " + address + " with a token");
  } else {
    delay = checks_.throttle().note_failure(login.user, address, LoginThrottle::Clock::now());
    log::info("failed token login as " + log_text(login.user) + " from " + address +
              (delay.count() ? ", answered after " + std::to_string(delay.count()) + " ms" : ""));
  }
  // Answered later all the same, so that every login is answered the same way.
  std::uint64_t id = next_token_delay_++;
  auto& timer = token_delays_[id];
  timer = std::make_unique<asio::steady_timer>(loop_, delay);
  timer->async_wait([self = weak_from_this(), id, outcome = std::move(outcome),
                     done = std::move(done)](const asio::error_code& ec) mutable {
    auto me = self.lock();
    if (!me) return;
    me->token_delays_.erase(id);
    // A wait cut short by stop() ends as a failed login, even if the token matched.
    done(ec ? LoginOutcome{} : std::move(outcome));
  });
}

void Authenticator::stop() {
  wake_.cancel();
  for (auto& [id, timer] : token_delays_) timer->cancel();
  // Logins still waiting or under way are answered now, as failures.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [ticket, p] : pending) {
    wipe(p.login.secret);
    if (p.delay) p.delay->cancel();
    if (p.done) p.done(LoginOutcome{});
  }
}

bool Authenticator::still_the_password(const std::string& user, const std::string& hash) {
  auto stored = users_.password_hash(user);
  return stored && *stored && **stored == hash;
}

LoginOutcome Authenticator::succeed(const std::string& user, bool remember) {
  auto account = users_.find(user);
  // The account may have been removed since its secret was checked; the login then fails.
  if (!account) return {};
  LoginOutcome outcome;
  outcome.ok = true;
  outcome.user = account->id;
  // A token that cannot be issued is only logged: the login still succeeds, with an empty token.
  if (remember) {
    auto token = users_.issue_token(account->id);
    if (token)
      outcome.token = std::move(*token);
    else
      log::error("cannot issue a token: " + token.error().message);
  }
  return outcome;
}

}  // namespace pw::host::net
