// Sessions of a served host: frames it will not take, sessions that stall or read nothing,
// and the host's stop on SIGTERM.
#include <signal.h>

#include <string>
#include <thread>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

std::string header(std::uint32_t length, std::uint8_t type) {
  std::string h(channel::kHeaderSize, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length >> (8 * i));
  h[4] = static_cast<char>(type);
  return h;
}

// The processor time that `pid` has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  auto ticks = pw::testing::cpu_ticks(pid);
  return ticks ? *ticks : 0;
}

// Waits until `pid` has used no processor time for a while: it has done what it can.
bool goes_idle(pid_t pid, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  long before = cpu_ticks(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    long now = cpu_ticks(pid);
    if (now == before) return true;
    before = now;
  }
  return false;
}

std::string request_with(std::uint8_t kind, const std::string& trailing = {}) {
  channel::PayloadWriter w;
  w.u32(1).u8(kind).bytes("KORVEX").bytes("t").bytes("sa:grplst").bytes("").u8(0).u64(0);
  std::string payload = w.data() + trailing;
  return channel::encode_frame(FrameType::request, payload);
}

TEST_F(ServeTest, FramesTheHostWillNotTakeCloseTheSession) {
  host.start();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a frame over the size limit", header(channel::kMaxPayload + 1, 10)},
      {"an unknown frame type", header(0, 99)},
      {"a request with trailing bytes", request_with(0, "x")},
      {"a request of an unknown kind", request_with(5)},
      {"a ping with a payload", channel::encode_frame(FrameType::ping, "x")},
      {"a listing of more than 9999 entries",
       channel::encode(channel::ListingStart{1, "KORVEX", "t", "sa:grplst", 10000, 1})},
      {"a grant of no entries", channel::encode(channel::ListingGrant{1, 0})},
      {"a frame only the host sends", channel::encode(channel::LoginResult{true, "", "a", ""})},
      {"a second hello", channel::encode(channel::Hello{channel::kProtocolVersion, "again"})},
  };
  for (const auto& c : cases) {
    auto client = logged_in();
    client->send(c.bytes);
    std::vector<FrameType> seen;
    EXPECT_TRUE(client->closed_within(5s, &seen)) << c.name;
    EXPECT_TRUE(seen.empty()) << c.name;
  }
  // An oversize header is refused before its payload arrives, also before a login.
  TestClient stranger(host.port());
  stranger.send(header(0xffffffffu, 1));
  EXPECT_TRUE(stranger.closed_within(5s));
}

TEST_F(ServeTest, StalledSessionsAreClosed) {
  // The idle time is several ping intervals, so a slow round trip on a loaded machine (or under
  // a sanitizer) does not look like silence.
  host.start("hello=600,login=600,idle=1500");
  TestClient silent(host.port());
  TestClient hello_only(host.port());
  hello_only.send(channel::encode(channel::Hello{channel::kProtocolVersion, "t"}));
  auto idle = logged_in();
  auto pinging = logged_in();
  // A file sent counts as activity, and what the client sends after it still counts.
  auto fetched = logged_in();
  ASSERT_EQ(fetched->request("saf(f=\"x\"):getdoc G1 D1").kind, channel::AnswerMessage::Kind::file);
  fetched->expect(FrameType::chunk);
  fetched->expect(FrameType::end);
  auto began = std::chrono::steady_clock::now();
  // Pinging keeps a session open past the idle time.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(250ms);
    for (TestClient* client : {pinging.get(), fetched.get()}) {
      client->send(channel::encode_frame(FrameType::ping, ""));
      client->expect(FrameType::pong);
    }
  }
  EXPECT_FALSE(pinging->closed());
  EXPECT_FALSE(fetched->closed());
  for (TestClient* client : {&silent, &hello_only, idle.get()})
    EXPECT_TRUE(client->closed_within(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1500ms);
}

// A setting of the host's own, kept per user and application.
std::string config_request(std::uint32_t id, const std::string& app, const std::string* value) {
  using Kind = channel::RequestMessage::Kind;
  return channel::encode(channel::RequestMessage{
      id, value ? Kind::put : Kind::query, app, "t", "saul:config", value ? *value : "", {}});
}

channel::AnswerMessage answer_from(TestClient& client) {
  auto answer = channel::decode_answer(client.expect(FrameType::answer));
  EXPECT_TRUE(answer);
  return answer ? *answer : channel::AnswerMessage{};
}

// A session that sends requests and reads none of the answers is read no further once some
// megabytes of answers wait for it, so that it cannot make the host hold ever more; others
// are served meanwhile, and every answer still arrives, in order, once it reads again. How far
// the host read shows in a setting that every other request of the flood sets.
TEST_F(ServeTest, ASessionThatReadsNoAnswersIsReadNoFurtherAndLosesNone) {
  host.start();
  auto flooder = logged_in();
  const std::string big(4096, 'x');
  flooder->send(config_request(1, "BIG", &big));
  ASSERT_EQ(answer_from(*flooder).kind, channel::AnswerMessage::Kind::ok);
  constexpr std::uint32_t kFirst = 1000, kPairs = 12000;  // some 48 MiB of answers
  std::string flood;
  for (std::uint32_t i = 0; i < kPairs; ++i) {
    std::string progress = std::to_string(i);
    flood += config_request(kFirst + 2 * i, "BIG", nullptr);
    flood += config_request(kFirst + 2 * i + 1, "PROGRESS", &progress);
  }
  flooder->pause_reading();
  flooder->send(flood);
  ASSERT_TRUE(goes_idle(host.pid(), 30s));

  auto other = logged_in();
  auto progress = [&] {
    other->send(config_request(1, "PROGRESS", nullptr));
    return std::stol(answer_from(*other).text);
  };
  EXPECT_LT(progress(), kPairs * 3 / 4) << "the host read on with answers held back";
  for (std::uint32_t i = 0; i < kPairs; ++i) {
    auto read = answer_from(*flooder);
    ASSERT_EQ(read.id, kFirst + 2 * i);
    ASSERT_EQ(read.text, big);
    ASSERT_EQ(answer_from(*flooder).kind, channel::AnswerMessage::Kind::ok);
  }
  EXPECT_EQ(progress(), kPairs - 1);
}

// A user removed, or whose password is changed, by the host's command line while logged in
// is served no more: the session ends at its next request, whether it logged in with the
// password or with a remembered token, and whether that request is the module's or one the
// host answers itself. Another user's goes on.
TEST_F(ServeTest, SessionsEndAtTheNextRequestOnceTheirAccountIsRemovedOrItsPasswordChanged) {
  host.start();
  using Kind = channel::RequestMessage::Kind;
  struct Case {
    const char* user;
    const char* change;
    bool with_token;
    const char* message;
    bool host_request = false;  // the next request is one the host answers itself
  } cases[] = {
      {"pw-del", "user del", false, "The account was removed"},
      {"token-del", "user del", true, "The account was removed"},
      {"pw-passwd", "user passwd", false, "The account's password was changed"},
      {"token-passwd", "user passwd", true, "The account's password was changed"},
      {"host-del", "user del", false, "The account was removed", true},
      {"host-passwd", "user passwd", true, "The account's password was changed", true},
  };
  auto other = logged_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    host.add_user(c.user, "old-pw");
    std::unique_ptr<TestClient> session;
    if (c.with_token) {
      std::string token = TestClient(host.port()).login(c.user, "old-pw", true).token;
      session = std::make_unique<TestClient>(host.port());
      ASSERT_TRUE(session->login(c.user, token, false, channel::Login::Method::token).ok);
    } else {
      session = logged_in(c.user, "old-pw");
    }
    ASSERT_EQ(session->request("su:userinfo").kind, channel::AnswerMessage::Kind::reply);
    std::vector<std::string> args = {c.user};
    if (std::string(c.change) == "user passwd") args.push_back("--password-stdin");
    ASSERT_EQ(host.cli(c.change, args, "new-pw\n").status, 0);
    if (c.host_request)
      session->send(channel::encode(
          channel::RequestMessage{7, Kind::put, "KORVEX", "t", "saul:config", "x", {}}));
    else
      session->send(channel::encode(
          channel::RequestMessage{7, Kind::put, "KORVEX", "t", "sa:addgroup", "G9|Nine|x\t", {}}));
    auto shutdown = channel::decode_shutdown(session->expect(FrameType::shutdown));
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->message, c.message);
    EXPECT_TRUE(session->closed_within(5s));
    EXPECT_EQ(other->request("sa:getgrp G1").kind, channel::AnswerMessage::Kind::reply);
    EXPECT_EQ(other->request("sa:getgrp G9").kind, channel::AnswerMessage::Kind::reject);
  }
}

TEST_F(ServeTest, SigtermTellsEveryClientAndStopsTheHostCleanly) {
  host.start();
  auto member = logged_in();
  TestClient unnamed(host.port());
  unnamed.send(channel::encode(channel::Hello{channel::kProtocolVersion, "t"}));
  ASSERT_EQ(member->request("sa:getgrp G1").kind, channel::AnswerMessage::Kind::reply);
  std::string console_before = host.console();

  ::kill(host.pid(), SIGTERM);
  for (TestClient* client : {member.get(), &unnamed}) {
    auto shutdown = channel::decode_shutdown(client->expect(FrameType::shutdown));
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->message, "Session shutdown");
    EXPECT_TRUE(client->closed_within(5s));
  }
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.console(), console_before);
  EXPECT_EQ(console_before, "Penwright Initialized\t\n");
  EXPECT_NE(host.log().find("info: stopped"), std::string::npos) << host.log();
}

}  // namespace
}  // namespace pw::host::net::testing
