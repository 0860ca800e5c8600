// Opening a logged-in connection for a profile: a token stored for the profile's user first,
// else the login prompt (again after each refusal, telling why), with the host's certificate
// checked before any credential is sent. A refused token is deleted; a prompted login that worked
// is saved in the profile (and its token, when the person asked to be remembered).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "connection.h"
#include "penwright/clientlib/library.h"
#include "profiles.h"
#include "token_store.h"

namespace pw::clientlib {

struct ConnectOutcome {
  std::unique_ptr<Connection> connection;  // logged in; empty when the connect failed
  Profile profile;                         // as it was used
  bool with_token = false;                 // logged in with a token, or one is stored now
  std::string error;                       // why not, for a person
};

struct ConnectOptions {
  LoginPrompt login_prompt;
  TrustPrompt trust_prompt;
  ConnectObserver observer;
  bool may_ask = true;  // false: a stored token only, no prompt of either kind
  // Set by another thread: the connect ends soon with kLoginCancelled.
  const std::atomic<bool>* cancelled = nullptr;
};

class Connector {
 public:
  Connector(const std::filesystem::path& config_dir, const Settings& settings, EventQueue& events);

  ConnectOutcome connect(const Profile& profile, const ConnectOptions& options);

 private:
  struct Attempt {
    std::unique_ptr<Connection> connection;
    bool refused = false;      // the host answered the login with a refusal
    bool unreachable = false;  // no TLS connection to the place named: perhaps a typo
    channel::LoginResult result;
    std::string error;
  };
  Attempt attempt(const Profile& profile, const channel::Login& login, const TrustPrompt& trust,
                  const ConnectOptions& options);
  // Connects and does the TLS handshake: the connection and the host's certificate (DER), or
  // none and `error`.
  std::unique_ptr<Connection> open(const Profile& profile, std::string& der, std::string& error,
                                   const ConnectOptions& options);
  // A connection to a host whose certificate is trusted, asking `trust` for an unknown host.
  std::unique_ptr<Connection> open_trusted(const Profile& profile, const TrustPrompt& trust,
                                           std::string& error, bool& unreachable,
                                           const ConnectOptions& options);
  ConnectOutcome with_prompt(Profile profile, std::string problem, const ConnectOptions& options);
  // Saves the profile, and the token when one was asked for and given; true when it is stored.
  bool remember_login(const Profile& profile, const Attempt& attempt, bool remember);

  ProfileStore profiles_;
  KnownHosts known_hosts_;
  TokenStore tokens_;
  const Settings& settings_;
  EventQueue& events_;
};

}  // namespace pw::clientlib
