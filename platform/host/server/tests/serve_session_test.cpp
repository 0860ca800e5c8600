// Sessions of a served host: frames it will not take, sessions that stall, and the host's
// stop on SIGTERM.
#include <signal.h>

#include <thread>

#include "serve_fixture.h"

namespace pw::host::server::testing {
namespace {

// Makes a header with no payload behind it, so a test can announce any length and type without
// sending the bytes.
std::string header(std::uint32_t length, std::uint8_t type) {
  std::string h(channel::kHeaderSize, '\0');
  // The length goes in low byte first: 0x01020304 becomes 04 03 02 01 in bytes 0 to 3, and the
  // type follows in byte 4.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length >> (8 * i));
  h[4] = static_cast<char>(type);
  return h;
}

// Writes the request's fields by hand so that the kind can be out of range. The trailing bytes
// join the payload before it is framed, so they count as part of the request rather than as the
// start of another frame.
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
      {"a frame only the host sends", channel::encode(channel::LoginResult{true, "", "a", ""})},
      {"a second hello", channel::encode(channel::Hello{channel::kProtocolVersion, "again"})},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh login, because the case before it ended its session.
    auto client = logged_in();
    client->send(c.bytes);
    std::vector<FrameType> seen;
    EXPECT_TRUE(client->closed_within(5s, &seen)) << c.name;
    // The host is expected to close without sending any frame first, not even an error answer.
    EXPECT_TRUE(seen.empty()) << c.name;
  }
  // An oversize header is refused before its payload arrives, also before a login.
  TestClient stranger(host.port());
  stranger.send(header(0xffffffffu, 1));
  EXPECT_TRUE(stranger.closed_within(5s));
}

TEST_F(ServeTest, StalledSessionsAreClosed) {
  host.start("hello=600,login=600,idle=600");
  TestClient silent(host.port());
  // The three stalling clients stop at different stages: before the hello, between hello and
  // login, and after login.
  TestClient hello_only(host.port());
  hello_only.send(channel::encode(channel::Hello{channel::kProtocolVersion, "t"}));
  auto idle = logged_in();
  auto pinging = logged_in();
  auto began = std::chrono::steady_clock::now();
  // Pinging keeps a session open past the idle time.
  for (int i = 0; i < 6; ++i) {
    // Six waits of 250 ms add up to at least 1.5 s, while each single gap between pings stays
    // short.
    std::this_thread::sleep_for(250ms);
    pinging->send(channel::encode_frame(FrameType::ping, ""));
    pinging->expect(FrameType::pong);
  }
  // Checked before the waits below, during which this client sends no more pings and could go idle
  // itself.
  EXPECT_FALSE(pinging->closed());
  for (TestClient* client : {&silent, &hello_only, idle.get()})
    EXPECT_TRUE(client->closed_within(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
}

TEST_F(ServeTest, SigtermTellsEveryClientAndStopsTheHostCleanly) {
  host.start();
  auto member = logged_in();
  TestClient unnamed(host.port());
  unnamed.send(channel::encode(channel::Hello{channel::kProtocolVersion, "t"}));
  ASSERT_EQ(member->request("sa:getgrp G1").kind, channel::AnswerMessage::Kind::reply);
  // Taken before the signal, so that the comparison after the exit shows that stopping adds
  // nothing to the console.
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
}  // namespace pw::host::server::testing
