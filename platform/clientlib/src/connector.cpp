#include "connector.h"

#include <algorithm>

#include "host_trust.h"
#include "penwright/base/log.h"
#include "request_text.h"

namespace pw::clientlib {
namespace {

constexpr std::size_t kMaxClientName = 64;

// A stored token is a login of the user it was issued to, and of nobody else: a profile that
// names another user now logs in as that user, with a password.
bool token_fits(const Profile& profile, const StoredToken& token) {
  return profile.user.empty() || same_text(profile.user, token.user);
}

bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The host's rule for its user ids; what the host names the account goes into the profile and
// token files, so an answer that breaks it (a line break could start a section of its own) is
// no login.
bool valid_user_id(std::string_view id) {
  constexpr std::size_t kMaxUserId = 29;
  if (id.empty() || id.size() > kMaxUserId || id.front() == ' ' || id.back() == ' ') return false;
  return std::none_of(id.begin(), id.end(), [](char c) { return is_control(c) || c == '|'; });
}

// A token is kept on a line of its own.
bool valid_token(std::string_view token) {
  return std::none_of(token.begin(), token.end(), is_control);
}

bool is_cancelled(const ConnectOptions& options) {
  return options.cancelled && *options.cancelled;
}

ConnectOutcome cancelled(const Profile& profile) {
  return {nullptr, profile, false, kLoginCancelled};
}

}  // namespace

Connector::Connector(const std::filesystem::path& config_dir, const Settings& settings,
                     EventQueue& events)
    : profiles_(config_dir),
      known_hosts_(config_dir),
      tokens_(config_dir),
      settings_(settings),
      events_(events) {}

std::unique_ptr<Connection> Connector::open(const Profile& profile, std::string& der,
                                            std::string& error, const ConnectOptions& options) {
  if (options.observer) options.observer(profile);
  ProtocolOptions protocol;
  protocol.timeout = settings_.timeout;
  auto connection = std::make_unique<Connection>(events_, protocol);
  auto opened = connection->open(profile.host, profile.port, settings_.timeout, options.cancelled);
  if (!opened) {
    error = opened.error().message;
    return nullptr;
  }
  der = std::move(*opened);
  return connection;
}

std::unique_ptr<Connection> Connector::open_trusted(const Profile& profile,
                                                    const TrustPrompt& trust, std::string& error,
                                                    bool& unreachable,
                                                    const ConnectOptions& options) {
  std::string der;
  auto connection = open(profile, der, error, options);
  unreachable = !connection;
  if (!connection) return nullptr;
  if (trust && is_unknown_host(profile, known_hosts_)) {
    // A person may take longer to compare a fingerprint than the host waits for a hello: ask
    // with the connection closed, then connect again and hold the host to what was trusted.
    connection.reset();
    if (auto trusted = check_host_certificate(profile, der, known_hosts_, trust); !trusted) {
      error = trusted.error().message;
      return nullptr;
    }
    connection = open(profile, der, error, options);
    unreachable = !connection;
    if (!connection) return nullptr;
  }
  // Before anything is sent: a password must never reach a host we do not trust.
  if (auto trusted = check_host_certificate(profile, der, known_hosts_, trust); !trusted) {
    error = trusted.error().message;
    return nullptr;
  }
  return connection;
}

Connector::Attempt Connector::attempt(const Profile& profile, const channel::Login& login,
                                      const TrustPrompt& trust, const ConnectOptions& options) {
  Attempt a;
  a.connection = open_trusted(profile, trust, a.error, a.unreachable, options);
  if (!a.connection) return a;
  channel::Hello hello;
  hello.client = settings_.client_name.substr(0, kMaxClientName);
  LoginOutcome outcome = a.connection->login(hello, login, settings_.timeout, options.cancelled);
  if (!outcome.answered) {
    a.error = outcome.error;
    a.connection.reset();
  } else if (!outcome.result.ok) {
    a.refused = true;
    a.error = outcome.result.message.empty() ? "Login failed" : outcome.result.message;
    a.connection.reset();
  } else if (!valid_user_id(outcome.result.user) || !valid_token(outcome.result.token)) {
    log::warning("the host " + profile.host + " answered a login with a malformed account");
    a.error = "The host answered the login with an invalid user id or token; nothing was saved";
    a.connection.reset();
  }
  a.result = std::move(outcome.result);
  return a;
}

ConnectOutcome Connector::connect(const Profile& profile, const ConnectOptions& options) {
  std::string problem;
  if (auto stored = tokens_.load(profile.name); stored && token_fits(profile, *stored)) {
    channel::Login login;
    login.user = stored->user;
    login.method = channel::Login::Method::token;
    login.secret = stored->token;
    Attempt a =
        attempt(profile, login, options.may_ask ? options.trust_prompt : TrustPrompt(), options);
    if (a.connection) return {std::move(a.connection), profile, true, {}};
    if (is_cancelled(options)) return cancelled(profile);
    if (a.refused) {
      log::info("the host refused the stored token of profile " + profile.name);
      tokens_.remove(profile.name);
    } else if (!a.unreachable || !options.may_ask || !settings_.prompt_may_change_host ||
               !options.login_prompt) {
      return {nullptr, profile, false, a.error};
    }
    // A log-on window may name another host or port, where the token is not sent.
    problem = a.error;
  }
  if (!options.may_ask)
    return {nullptr, profile, false, problem.empty() ? "No stored token" : problem};
  if (!options.login_prompt)
    return {nullptr, profile, false,
            "No password for " + profile.user + ": no login prompt and no stored token"};
  return with_prompt(profile, problem, options);
}

ConnectOutcome Connector::with_prompt(Profile profile, std::string problem,
                                      const ConnectOptions& options) {
  const Profile first = profile;
  bool refused = false;
  for (;;) {
    std::optional<LoginAnswer> answer = options.login_prompt({profile, problem, refused});
    if (is_cancelled(options)) return cancelled(profile);
    if (!answer) return {nullptr, profile, false, problem.empty() ? kLoginCancelled : problem};
    if (!answer->host.empty()) profile.host = answer->host;
    if (answer->port != 0) profile.port = answer->port;
    profile.user = answer->user;
    channel::Login login;
    login.user = answer->user;
    login.method = channel::Login::Method::password;
    login.secret = answer->password;
    login.remember = answer->remember;
    Attempt a = attempt(profile, login, options.trust_prompt, options);
    if (is_cancelled(options)) return cancelled(profile);
    if (a.connection) {
      // A token stored for the profile came from the host it named before: it is not sent to
      // the one the person has now logged on to instead.
      if (profile.host != first.host || profile.port != first.port) tokens_.remove(profile.name);
      bool kept = remember_login(profile, a, answer->remember);
      profile.user = a.result.user;
      return {std::move(a.connection), profile, kept, {}};
    }
    // Only a refused login is worth another question at a terminal; an unreachable or
    // untrusted host is not fixed by typing the password again. A log-on window can name
    // another host in place of one that cannot be reached (an untrusted one is refused).
    if (!a.refused && !(a.unreachable && settings_.prompt_may_change_host))
      return {nullptr, profile, false, a.error};
    refused = a.refused;
    problem = a.error;
  }
}

bool Connector::remember_login(const Profile& profile, const Attempt& attempt, bool remember) {
  Profile saved = profile;
  saved.user = attempt.result.user;
  if (auto done = profiles_.save(saved); !done)
    log::warning("cannot save profile " + saved.name + ": " + done.error().message);
  if (!remember) return false;
  if (attempt.result.token.empty()) {
    log::warning("the host gave no token for profile " + saved.name);
    return false;
  }
  if (auto done = tokens_.save(saved.name, {saved.user, attempt.result.token}); !done) {
    log::warning("cannot keep the token of profile " + saved.name + ": " + done.error().message);
    return false;
  }
  return true;
}

}  // namespace pw::clientlib
