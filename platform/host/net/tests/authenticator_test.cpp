// Password logins checked away from the loop, against an account that may change meanwhile.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "host_process.h"
#include "net/authenticator.h"

namespace pw::host::net::testing {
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
    auto logins =
        Authenticator::make((*host)->loop(), (*host)->users(),
                            [&](std::function<void()> job) { held.push_back(std::move(job)); },
                            Authenticator::limits_of(HostLimits{}, 2));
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

// Once an address's failures are answered late, its password checks run one at a time:
// guesses sent on many connections at once wait for each other's answers, as guesses sent
// one after another do. Another address is not held up, and a guess whose connection goes
// away while it waits is never checked.
TEST(Authenticator, ASlowedAddressHasOneCheckUnderWayAtATime) {
  HostProcess data;
  data.add_user("alice", "right-pw");
  auto host = Host::open({data.dir(), nullptr, nullptr});
  ASSERT_TRUE(host) << host.error().message;
  asio::io_context& loop = (*host)->loop();
  std::vector<std::function<void()>> held;
  auto logins =
      Authenticator::make((*host)->loop(), (*host)->users(),
                          [&](std::function<void()> job) { held.push_back(std::move(job)); },
                          Authenticator::limits_of(HostLimits{}, 2));
  int answered = 0;
  auto attempt = [&](const char* address, const char* user, const char* password) {
    channel::Login login;
    login.user = user;
    login.method = channel::Login::Method::password;
    login.secret = password;
    return logins->check(login, address, [&](LoginOutcome) { ++answered; });
  };
  auto run_held = [&] {
    auto jobs = std::move(held);
    held.clear();
    for (auto& job : jobs) job();
  };
  auto answers_until = [&](int count) {
    loop.restart();  // after running out of work
    while (answered < count && loop.run_one() > 0) {
    }
    return answered == count;
  };
  for (const char* user : {"u1", "u2", "u3"}) {  // answered at once, one after another
    attempt("192.0.2.1", user, "wrong");
    run_held();
    ASSERT_TRUE(answers_until(answered + 1));
  }
  attempt("192.0.2.1", "u4", "wrong");
  attempt("192.0.2.1", "u5", "wrong");
  auto gone = attempt("192.0.2.1", "u6", "wrong");
  attempt("198.51.100.7", "alice", "right-pw");
  EXPECT_EQ(held.size(), 2u) << "one check of the slowed address, and the other address's";
  run_held();
  ASSERT_TRUE(answers_until(5));  // the other address's at once, the first guess after its delay
  EXPECT_EQ(held.size(), 1u) << "the second guess is checked only now";
  logins->cancel(gone);
  run_held();
  ASSERT_TRUE(answers_until(6));
  EXPECT_TRUE(held.empty()) << "the guess whose connection went away was checked";
}

}  // namespace
}  // namespace pw::host::net::testing
