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

}  // namespace

std::shared_ptr<Authenticator> Authenticator::make(Host& host, OffLoop off_loop,
                                                   PasswordCheck check) {
  if (!check) check = password_matches;
  return std::shared_ptr<Authenticator>(
      new Authenticator(host, std::move(off_loop), std::move(check)));
}

Authenticator::Authenticator(Host& host, OffLoop off_loop, PasswordCheck check)
    : host_(host), off_loop_(std::move(off_loop)), check_(std::move(check)) {}

void Authenticator::check(const channel::Login& login, const std::string& address,
                          std::function<void(LoginOutcome)> done) {
  if (login.method == channel::Login::Method::token)
    check_token(login, address, std::move(done));
  else
    check_password(login, address, std::move(done));
}

void Authenticator::forget(const std::string& token) {
  if (auto revoked = host_.users().revoke_token(token); !revoked)
    log::error("cannot revoke a token: " + revoked.error().message);
}

void Authenticator::check_password(const channel::Login& login, const std::string& address,
                                   std::function<void(LoginOutcome)> done) {
  AddressChecks& checks = checks_[address];
  if (checks.under_way > 0 && throttle_.slows_address(address, LoginThrottle::Clock::now())) {
    checks.waiting.push_back({login, std::move(done)});
    return;
  }
  start_password_check(login, address, std::move(done));
}

// The next waiting check of the address starts once this one is answered (a failure after
// its delay).
void Authenticator::password_check_answered(const std::string& address) {
  auto it = checks_.find(address);
  if (it == checks_.end()) return;
  AddressChecks& checks = it->second;
  --checks.under_way;
  if (!checks.waiting.empty()) {
    Waiting next = std::move(checks.waiting.front());
    checks.waiting.pop_front();
    start_password_check(std::move(next.login), address, std::move(next.done));
  } else if (checks.under_way == 0) {
    checks_.erase(it);
  }
}

void Authenticator::start_password_check(channel::Login login, const std::string& address,
                                         std::function<void(LoginOutcome)> answer) {
  ++checks_[address].under_way;
  auto done = [self = weak_from_this(), address, answer = std::move(answer)](LoginOutcome o) {
    answer(std::move(o));
    if (auto me = self.lock()) me->password_check_answered(address);
  };
  std::optional<std::string> hash;
  if (valid_user_id(login.user)) {
    auto stored = host_.users().password_hash(login.user);
    if (stored && *stored) hash = std::move(**stored);
  }
  auto job = [self = weak_from_this(), &loop = host_.loop(), check = check_, hash = std::move(hash),
              password = login.secret, user = login.user, remember = login.remember, address,
              done = std::move(done)]() mutable {
    bool matched = check(hash ? *hash : decoy_hash(), password) && hash.has_value();
    sodium_memzero(password.data(), password.size());
    asio::post(loop, [self, matched, hash = std::move(hash), user = std::move(user), remember,
                      address = std::move(address), done = std::move(done)]() mutable {
      auto me = self.lock();
      if (!me) return;
      // The password may have been changed (its tokens revoked) while it was checked: only
      // the hash that is still the account's lets the login in.
      bool current = matched && me->still_the_password(user, *hash);
      me->finish(current, user, remember, address, std::move(done));
    });
  };
  sodium_memzero(login.secret.data(), login.secret.size());
  off_loop_(std::move(job));
}

void Authenticator::check_token(const channel::Login& login, const std::string& address,
                                std::function<void(LoginOutcome)> done) {
  bool matched = false;
  if (valid_user_id(login.user)) {
    auto verified = host_.users().verify_token(login.user, login.secret);
    if (!verified) log::error("cannot check a token: " + verified.error().message);
    matched = verified && *verified;
  }
  // Answered later all the same, so that every login is answered the same way.
  asio::post(host_.loop(), [self = weak_from_this(), matched, user = login.user, address,
                            done = std::move(done)]() mutable {
    if (auto me = self.lock()) me->finish(matched, user, false, address, std::move(done));
  });
}

void Authenticator::finish(bool matched, const std::string& user, bool remember,
                           const std::string& address, std::function<void(LoginOutcome)> done) {
  if (matched) {
    LoginOutcome outcome = succeed(user, remember);
    if (outcome.ok) {
      log::info("login of " + log_text(outcome.user) + " from " + address);
      return done(std::move(outcome));
    }
  }
  auto delay = throttle_.note_failure(user, address, LoginThrottle::Clock::now());
  log::info("failed login as " + log_text(user) + " from " + address +
            (delay.count() ? ", answered after " + std::to_string(delay.count()) + " ms" : ""));
  if (delay.count() == 0) return done(LoginOutcome{});
  auto timer = std::make_shared<asio::steady_timer>(host_.loop(), delay);
  timer->async_wait(
      [timer, done = std::move(done)](const asio::error_code&) { done(LoginOutcome{}); });
  std::erase_if(delayed_, [](const auto& t) { return t.expired(); });
  delayed_.push_back(timer);
}

void Authenticator::stop() {
  for (auto& delayed : delayed_)
    if (auto timer = delayed.lock()) timer->cancel();
  delayed_.clear();
  // Checks still waiting are answered now, as failures.
  auto checks = std::move(checks_);
  checks_.clear();
  for (auto& [address, waiting] : checks)
    for (auto& w : waiting.waiting) {
      sodium_memzero(w.login.secret.data(), w.login.secret.size());
      w.done(LoginOutcome{});
    }
}

bool Authenticator::still_the_password(const std::string& user, const std::string& hash) {
  auto stored = host_.users().password_hash(user);
  return stored && *stored && **stored == hash;
}

LoginOutcome Authenticator::succeed(const std::string& user, bool remember) {
  auto account = host_.users().find(user);
  if (!account) return {};
  LoginOutcome outcome{true, account->id, {}};
  throttle_.note_success(user);
  if (remember) {
    auto token = host_.users().issue_token(account->id);
    if (token)
      outcome.token = std::move(*token);
    else
      log::error("cannot issue a token: " + token.error().message);
  }
  return outcome;
}

}  // namespace pw::host::net
