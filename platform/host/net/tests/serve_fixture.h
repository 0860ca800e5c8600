// A served host with a small catalogue: alice (a member of G1 and G2), sysop (administrator,
// holding the all-access key), document D1 of G1 whose file holds "old content".
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "host_process.h"
#include "test_client.h"

namespace pw::host::net::testing {

inline constexpr const char* kLoginFailed = "Login failed: unknown user or wrong password";
inline constexpr const char* kOldContent = "old content";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_user("alice", "alice-pw");
    host.add_user("sysop", "sysop-pw", true);
    host.put("sysop", "sa:addgroup", "G1|Group one|alice\t");
    host.put("sysop", "sa:addgroup", "G2|Group two|alice\t");
    host.put("sysop", "sa:adddoc", "G1\tD1\tFirst\t\t\tC:\\DOCS\\D1.TXT");
    std::filesystem::create_directories(docs());
    write_file(docs() / "D1.TXT", kOldContent);
  }

  // Every test ends with a clean stop: exit status 0, so no sanitizer report either.
  void TearDown() override {
    if (host.pid() > 0) {
      EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
    }
  }

  std::filesystem::path docs() const { return host.drive_c() / "DOCS"; }

  // A client logged in as `user`.
  std::unique_ptr<TestClient> logged_in(const std::string& user = "alice",
                                        const std::string& password = "alice-pw") {
    auto client = std::make_unique<TestClient>(host.port());
    auto result = client->login(user, password);
    EXPECT_TRUE(result.ok) << result.message;
    return client;
  }

  HostProcess host;
};

}  // namespace pw::host::net::testing
