// Logins to a served host: nothing before them, one message for every failure, the slowing
// down of repeated failures, and tokens.
#include <chrono>
#include <thread>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using channel::Login;

// The id is always 1, so a connection can have only one such request under way.
std::string request_frame(const std::string& text) {
  return channel::encode(channel::RequestMessage{
      1, channel::RequestMessage::Kind::query, "KORVEX", "t", text, {}, {}});
}

// Carries the current kProtocolVersion, so when the host closes a connection greeted with this,
// the cause is the frame that follows and not the version.
std::string hello_frame() {
  return channel::encode(channel::Hello{channel::kProtocolVersion, "server-test"});
}

// Each case is sent in one piece on a connection of its own, since the host is expected to close
// it. The oversized case sends a header alone: its length bytes 00 90 01 00, lowest first, make
// 0x19000 = 102400. The string there is given its length because its first byte is zero, which
// would otherwise end it at once.
TEST_F(ServeTest, NothingIsServedBeforeALogin) {
  host.start();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a request first", request_frame("sa:grplst")},
      {"a request after hello", hello_frame() + request_frame("su:userinfo")},
      {"a ping after hello", hello_frame() + channel::encode_frame(FrameType::ping, "")},
      {"a chunk after hello", hello_frame() + channel::encode(channel::Chunk{1, "data"})},
      {"login before hello",
       channel::encode(Login{"alice", Login::Method::password, "alice-pw", false})},
      // Refused on its header: a stranger does not make the host wait for, or hold, 100 KiB.
      {"a frame larger than a login",
       hello_frame() + std::string("\x00\x90\x01\x00\x02", channel::kHeaderSize)},
  };
  for (const auto& c : cases) {
    TestClient client(host.port());
    client.send(c.bytes);
    // Collects the types of frames that came before the close. It must stay empty even where a
    // valid hello went first, so the hello gets no answer of its own either.
    std::vector<FrameType> seen;
    EXPECT_TRUE(client.closed_within(5s, &seen)) << c.name;
    EXPECT_TRUE(seen.empty()) << c.name << ": the host answered";
  }
}

// A client of another version (one that lists entry by entry) is told which the host speaks.
TEST_F(ServeTest, AClientOfAnotherVersionIsToldTheHostsVersion) {
  host.start();
  TestClient client(host.port());
  client.send(channel::encode(channel::Hello{1, "penwright-clientlib/1"}));
  auto said = channel::decode_shutdown(client.expect(FrameType::shutdown));
  ASSERT_TRUE(said);
  // The number is written out rather than taken from kProtocolVersion, so a change of the host's
  // version needs this text changed too.
  EXPECT_EQ(said->message, "The host speaks protocol version 2");
  EXPECT_TRUE(client.closed_within(5s));
}

TEST_F(ServeTest, WrongPasswordAndUnknownUserFailAlike) {
  host.start();
  // A known user with a wrong password, an unknown user with a password that is right for alice,
  // and an id containing the separator used in group records must give identical results, or the
  // answer would tell which accounts exist.
  for (auto [user, password] :
       {std::pair{"alice", "wrong"}, std::pair{"nobody", "alice-pw"}, std::pair{"bad|id", "x"}}) {
    TestClient client(host.port());
    auto result = client.login(user, password);
    EXPECT_FALSE(result.ok) << user;
    EXPECT_EQ(result.message, kLoginFailed) << user;
    EXPECT_EQ(result.user, "") << user;
    EXPECT_EQ(result.token, "") << user;
  }
}

TEST_F(ServeTest, ALoginMayBeRetriedAndNamesTheAccountAsKept) {
  host.start();
  TestClient client(host.port());
  EXPECT_FALSE(client.login("alice", "wrong").ok);
  // Sent as a bare Login frame on the same connection: the greeting went out with the first login,
  // and a failed attempt leaves the connection open.
  client.send(channel::encode(Login{"ALICE", Login::Method::password, "alice-pw", false}));
  auto result = channel::decode_login_result(client.expect(FrameType::login_result));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->user, "alice");
  EXPECT_EQ(client.request("sa:getgrp G1").kind, channel::AnswerMessage::Kind::reply);
}

TEST_F(ServeTest, RepeatedFailuresAreAnsweredLater) {
  host.start();
  TestClient client(host.port());
  client.send(hello_frame());
  // Times one failed login from sending to answer, the password check included, so only
  // differences between two results say anything about the delay.
  auto fail_once = [&] {
    auto began = std::chrono::steady_clock::now();
    client.send(channel::encode(Login{"alice", Login::Method::password, "wrong", false}));
    auto result = channel::decode_login_result(client.expect(FrameType::login_result));
    EXPECT_TRUE(result && !result->ok);
    return std::chrono::steady_clock::now() - began;
  };
  // Compared with each other, as the password check itself takes a while.
  auto first = fail_once();
  // Not timed, but needed for the count: it makes the next two calls the third and fourth
  // failures.
  fail_once();
  auto third = fail_once();
  auto fourth = fail_once();
  EXPECT_LT(third - first, 500ms) << "the third failure is not held back";
  // With a check of 200 ms, the third failure takes about 200 ms and the fourth about 1200 ms. The
  // bound of 900 ms leaves 100 ms for checks that vary in length.
  EXPECT_GE(fourth - third, 900ms) << "the fourth failure waits a second";
  // A success is never held back, and forgives the account's failures.
  auto began = std::chrono::steady_clock::now();
  client.send(channel::encode(Login{"alice", Login::Method::password, "alice-pw", false}));
  auto result = channel::decode_login_result(client.expect(FrameType::login_result));
  EXPECT_TRUE(result && result->ok);
  // The first failure stands for the cost of a check without delay: at 200 ms the limit is 700 ms,
  // which a wait of a second would exceed.
  EXPECT_LT(std::chrono::steady_clock::now() - began, first + 500ms);
}

// One user's sessions are bounded: a login beyond is told why and closed, and room made by a
// session that ends is there for the next login, whatever the letter case of the user id.
TEST_F(ServeTest, ALoginBeyondTheUsersSessionsIsRefusedWithTheReason) {
  host.configure("max sessions per user = 2\n");
  host.start();
  auto first = logged_in();
  // Counts towards the same user as "alice", so the bound of 2 is now reached.
  auto second = logged_in("ALICE");
  TestClient third(host.port());
  auto refused = third.login("alice", "alice-pw");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "The host allows 2 sessions of one user at once: end one first");
  EXPECT_TRUE(third.closed_within(5s));
  // The returned client is dropped at the end of this statement, so this session does not last.
  logged_in("sysop", "sysop-pw");  // another user has room

  first.reset();
  // The host notices the closed connection in its own time, so the login is tried again every 50
  // ms for up to 5 seconds. Each try needs a new connection, because a refused one is closed.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;;) {
    TestClient next(host.port());
    if (next.login("alice", "alice-pw").ok) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no room after a session ended";
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(ServeTest, ARememberedLoginGivesATokenUntilItIsRevoked) {
  host.start();
  std::string token;
  {
    // The client goes at the end of this block, so the logins below show that the token outlives
    // the session that obtained it.
    TestClient client(host.port());
    auto result = client.login("alice", "alice-pw", true);
    ASSERT_TRUE(result.ok);
    token = result.token;
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  auto token_login = [&](const std::string& user, const std::string& secret) {
    TestClient client(host.port());
    return client.login(user, secret, false, Login::Method::token);
  };
  EXPECT_TRUE(token_login("alice", token).ok);
  EXPECT_FALSE(token_login("sysop", token).ok) << "a token is the account's own";
  {
    TestClient client(host.port());
    ASSERT_TRUE(client.login("alice", token, false, Login::Method::token).ok);
    // The frame names no token: the one this session logged in with is revoked. The pong to the
    // ping sent after it shows that the host has got past the revocation, so the login below, on
    // another connection, cannot overtake it.
    client.send(channel::encode_frame(FrameType::forget_token, ""));
    client.send(channel::encode_frame(FrameType::ping, ""));
    client.expect(FrameType::pong);
  }
  auto refused = token_login("alice", token);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, kLoginFailed);
}

TEST_F(ServeTest, ChangingThePasswordOrRemovingTheUserRevokesTokens) {
  host.start();
  auto remembered = [&](const std::string& user, const std::string& password) {
    TestClient client(host.port());
    return client.login(user, password, true).token;
  };
  auto token_ok = [&](const std::string& user, const std::string& token) {
    TestClient client(host.port());
    return client.login(user, token, false, Login::Method::token).ok;
  };
  std::string alice = remembered("alice", "alice-pw");
  std::string sysop = remembered("sysop", "sysop-pw");
  // Both tokens must work first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(token_ok("alice", alice));
  ASSERT_TRUE(token_ok("sysop", sysop));

  // Run while the host is serving, so the change has to take effect without a restart. The newline
  // ends the input and is not part of the password, as the login with "new-pw" below shows.
  EXPECT_EQ(host.cli("user passwd", {"alice", "--password-stdin"}, "new-pw\n").status, 0);
  EXPECT_FALSE(token_ok("alice", alice));
  EXPECT_TRUE(TestClient(host.port()).login("alice", "new-pw").ok);

  EXPECT_EQ(host.cli("user del", {"sysop"}).status, 0);
  EXPECT_FALSE(token_ok("sysop", sysop));
}

}  // namespace
}  // namespace pw::host::net::testing
