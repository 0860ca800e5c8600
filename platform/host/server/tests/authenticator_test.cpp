// Password logins checked away from the loop, against an account that may change meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "host_process.h"
#include "server/authenticator.h"

namespace pw::host::server::testing {
namespace {

// The password is changed (as "penwright-host user passwd" does, revoking the account's
// tokens) while the check of a login with the old one waits its turn: the login must fail
// and leave no token, where the same login without the change gets in.
TEST(Authenticator, APasswordChangedDuringItsCheckLetsNoLoginIn) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed meanwhile" : "unchanged");
    HostProcess data;
    data.add_user("alice", "old-pw");
    auto host = Host::open({data.dir(), nullptr, nullptr});
    ASSERT_TRUE(host) << host.error().message;
    std::vector<std::function<void()>> held;
    auto logins = Authenticator::make(
        **host, [&](std::function<void()> job) { held.push_back(std::move(job)); });
    channel::Login login;
    login.user = "alice";
    login.method = channel::Login::Method::password;
    login.secret = "old-pw";
    login.remember = true;
    std::optional<LoginOutcome> outcome;
    logins->check(login, "192.0.2.1", [&](LoginOutcome o) { outcome = std::move(o); });
    ASSERT_EQ(held.size(), 1u);
    if (changed) {
      ASSERT_TRUE((*host)->users().set_password("alice", "new-pw"));
    }
    held.front()();
    while (!outcome && (*host)->loop().run_one() > 0) {
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ok, !changed);
    EXPECT_EQ(outcome->token.empty(), changed);
  }
}

}  // namespace
}  // namespace pw::host::server::testing
