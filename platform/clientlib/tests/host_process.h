// The real penwright-host of the end-to-end tests (pw::testing::HostProcess), with its
// failures reported as the tests' own: a fresh data directory made by the host's own command
// line, then "serve" on a free port of 127.0.0.1 as a child process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "penwright/testing/host_process.h"

namespace pw::clientlib::testing {

class HostProcess : public pw::testing::HostProcess {
 public:
  // Makes the data directory `dir` (penwright-host init).
  explicit HostProcess(std::filesystem::path dir)
      : pw::testing::HostProcess(std::move(dir), pw::testing::built_host_program()) {
    auto made = init();
    EXPECT_TRUE(made) << made.error().message;
  }

  void add_user(const std::string& id, const std::string& password, bool sysop = false) {
    auto added = pw::testing::HostProcess::add_user(id, password, sysop);
    ASSERT_TRUE(added) << added.error().message;
  }
  // A put of the catalogue module, done in-process by "penwright-host put" (before start()).
  void put(const std::string& as, const std::string& text, const std::string& data) {
    auto answered = pw::testing::HostProcess::put(as, text, data);
    ASSERT_TRUE(answered) << answered.error().message;
  }

  // Starts "serve" and waits until it accepts; `timeouts` as serve's --timeouts takes them.
  void start(const std::string& timeouts = "") {
    auto served = serve({timeouts, 0});
    if (!served) ADD_FAILURE() << "penwright-host serve did not start: " << served.error().message;
  }
  // Waits for the serving process; its exit status (128 + signal when killed).
  int wait() { return pw::testing::HostProcess::wait(std::chrono::minutes(2)); }
  // What serve wrote to standard output and error.
  std::string output() const { return console() + log(); }
};

}  // namespace pw::clientlib::testing
