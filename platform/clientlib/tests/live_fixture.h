// End-to-end tests: the library against a real penwright-host serve process. One host with a
// small catalogue serves the tests that leave it as it was; tests that stop, kill or slow
// down a host start their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "penwright/clientlib/library.h"
#include "temp_dir.h"

namespace pw::clientlib::testing {

inline constexpr const char* kPassword = "correct horse";

// The users, groups and documents the tests rely on.
void fill_catalogue(HostProcess& host);

// A sink that records "EVENT|PACKET NAME|PACKET TEXT".
class RecordingSink {
 public:
  void attach(ClientLibrary& library, CallbackHandle handle);
  // Dispatches until an event named `name` was delivered or `timeout` passed.
  bool pump_until(ClientLibrary& library, const std::string& name,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::vector<std::string> seen;
};

// A library of its own (configuration and home folders under `root`) connected as alice to a
// host the test started itself, pinned to its certificate; `settings` gives the rest.
std::unique_ptr<ClientLibrary> connect_alice(HostProcess& host, const std::filesystem::path& root,
                                             Settings settings = {});

class LiveTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  static HostProcess& host() { return *shared_host_; }

  Settings settings() const;
  // The shared host, pinned to its certificate (no trust prompt needed).
  Profile profile(const std::string& user) const;
  LoginPrompt answer(const std::string& user, const std::string& password, bool remember = false);
  std::unique_ptr<ClientLibrary> connected(const std::string& user);

  TempDir client;  // this test's configuration and home folders, and its local files
  int prompts = 0;

 private:
  static TempDir* shared_dir_;
  static HostProcess* shared_host_;
};

}  // namespace pw::clientlib::testing
