// The real "penwright-host serve" of the end-to-end tests (pw::testing::HostProcess), with its
// failures reported as the tests' own: a fresh data directory made by the host's own command
// line, the host started on a free port and stopped with a signal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "penwright/testing/host_process.h"

namespace pw::host::net::testing {

using pw::testing::ProgramResult;
using pw::testing::read_file;
using pw::testing::run_program;
using pw::testing::write_file;

class HostProcess : public pw::testing::HostProcess {
 public:
  // A fresh data directory, not yet served.
  HostProcess() {
    auto made = init();
    EXPECT_TRUE(made) << made.error().message;
  }

  void add_user(const std::string& id, const std::string& password, bool admin = false) {
    auto added = pw::testing::HostProcess::add_user(id, password, admin);
    EXPECT_TRUE(added) << added.error().message;
  }
  void put(const std::string& as, const std::string& text, const std::string& data) const {
    auto answered = pw::testing::HostProcess::put(as, text, data);
    EXPECT_TRUE(answered) << answered.error().message;
  }

  // Starts serving on a free port; `timeouts` is the hidden --timeouts list. With
  // `descriptors`, the host may open no more than that many (soft and hard limit).
  void start(const std::string& timeouts = {}, int descriptors = 0) {
    auto served = serve({timeouts, descriptors});
    ASSERT_TRUE(served) << served.error().message;
  }
  // The descriptors the host has open now, and the processor time it has used (clock ticks).
  std::size_t open_descriptors() { return process() ? process()->open_descriptors() : 0; }
  long cpu_ticks() {
    auto ticks = pw::testing::cpu_ticks(pid());
    return ticks ? *ticks : 0;
  }
  // Sends `signal` and waits; the exit status, -1 when the host did not end in time.
  int stop(int signal, std::chrono::seconds wait = std::chrono::seconds(20)) {
    return pw::testing::HostProcess::stop(signal, wait);
  }
  // Waits for the host to exit (after a signal sent meanwhile).
  int wait(std::chrono::seconds wait = std::chrono::seconds(20)) {
    return pw::testing::HostProcess::wait(wait);
  }
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pw::host::net::testing
