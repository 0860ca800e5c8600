// A TLS host that lets every login in and then never answers: what a hung host looks like to
// the library. Its certificate is made afresh for each instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pw::clientlib::testing {

class SilentHost {
 public:
  SilentHost();
  ~SilentHost();
  std::uint16_t port() const;
  const std::string& certificate() const;  // DER

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pw::clientlib::testing
