// A TLS host that lets every login in and then never answers: what a hung host looks like to
// the library. Its certificate is made afresh for each instance. It may answer the login
// otherwise, as a hostile host would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "penwright/channel/messages.h"

namespace pw::clientlib::testing {

class SilentHost {
 public:
  explicit SilentHost(channel::LoginResult login_answer = {true, "", "silent", ""});
  ~SilentHost();
  std::uint16_t port() const;
  const std::string& certificate() const;  // DER

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pw::clientlib::testing
