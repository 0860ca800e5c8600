// The front desk's count of each user's sessions, against a real user database and real
// password checks, with the checks held until the test lets them run.
#include "net/front_desk.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host_process.h"

namespace pw::host::net::testing {
namespace {

using Kind = FrontDesk::LoginVerdict::Kind;

// A session that goes while its login is checked is never counted; one logged in counts
// until it leaves. With one session of a user allowed, a second is refused until the first
// has left.
TEST(FrontDesk, OnlySessionsLoggedInAndNotYetGoneCountAmongTheirUsers) {
  HostProcess data;
  data.add_user("alice", "alice-pw");
  data.configure("max sessions per user = 1\n");
  auto host = Host::open({data.dir(), nullptr, nullptr});
  ASSERT_TRUE(host) << host.error().message;
  asio::io_context loop;
  BatchQueue queue(loop);
  std::vector<std::function<void()>> held;
  auto desk = FrontDesk::open(
      **host, queue, [&](std::function<void()> job) { held.push_back(std::move(job)); }, 1);
  ASSERT_TRUE(desk) << desk.error().message;
  auto run = [&] {
    loop.restart();
    loop.poll();
  };
  auto run_held = [&] {
    auto jobs = std::exchange(held, {});
    for (auto& job : jobs) job();
    run();
  };
  auto issued = (*host)->users().issue_token("alice");
  ASSERT_TRUE(issued);
  auto start_login = [&](const std::shared_ptr<FrontDesk::Seat>& seat,
                         std::optional<FrontDesk::LoginVerdict>& verdict, bool with_token) {
    channel::Login login;
    login.user = "alice";
    login.method = with_token ? channel::Login::Method::token : channel::Login::Method::password;
    login.secret = with_token ? *issued : "alice-pw";
    (*desk)->login(seat, login, "192.0.2.1", [&](FrontDesk::LoginVerdict v) { verdict = v; });
  };
  auto log_in = [&](const std::shared_ptr<FrontDesk::Seat>& seat,
                    std::optional<FrontDesk::LoginVerdict>& verdict) {
    start_login(seat, verdict, false);
    run();
  };

  // A password's check is under way when its session goes; a token's answer is on its way.
  for (bool with_token : {false, true}) {
    SCOPED_TRACE(with_token ? "token" : "password");
    auto gone = std::make_shared<FrontDesk::Seat>();
    std::optional<FrontDesk::LoginVerdict> gone_verdict;
    start_login(gone, gone_verdict, with_token);
    if (!with_token) run();
    (*desk)->leave(gone);
    run();
    run_held();
    EXPECT_FALSE(gone_verdict);
  }

  auto first = std::make_shared<FrontDesk::Seat>(), second = std::make_shared<FrontDesk::Seat>();
  std::optional<FrontDesk::LoginVerdict> first_verdict, second_verdict;
  log_in(first, first_verdict);
  run_held();
  ASSERT_TRUE(first_verdict);
  EXPECT_EQ(first_verdict->kind, Kind::ok);
  EXPECT_EQ(first_verdict->user, "alice");
  log_in(second, second_verdict);
  run_held();
  ASSERT_TRUE(second_verdict);
  EXPECT_EQ(second_verdict->kind, Kind::too_many_sessions);

  (*desk)->leave(first);
  auto third = std::make_shared<FrontDesk::Seat>();
  std::optional<FrontDesk::LoginVerdict> third_verdict;
  log_in(third, third_verdict);
  run_held();
  ASSERT_TRUE(third_verdict);
  EXPECT_EQ(third_verdict->kind, Kind::ok);
  (*desk)->stop();
  run();
}

}  // namespace
}  // namespace pw::host::net::testing
