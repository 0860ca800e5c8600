// What the host's threads must keep: each session's answers in its order while its TLS runs on
// one of several I/O threads and its requests are served on the module thread, sessions that
// go away while their requests wait, and a stop while requests wait.
#include <signal.h>

#include <string>
#include <vector>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Kind = channel::AnswerMessage::Kind;

std::string config_request(std::uint32_t id, const std::string& app, const std::string* value) {
  using RequestKind = channel::RequestMessage::Kind;
  return channel::encode(channel::RequestMessage{id,
                                                 value ? RequestKind::put : RequestKind::query,
                                                 app,
                                                 "t",
                                                 "saul:config",
                                                 value ? *value : "",
                                                 {}});
}

std::string module_request(std::uint32_t id, const std::string& text) {
  return channel::encode(channel::RequestMessage{id, {}, "KORVEX", "t", text, "", {}});
}

channel::AnswerMessage answer_from(TestClient& client) {
  auto answer = channel::decode_answer(client.expect(FrameType::answer));
  EXPECT_TRUE(answer);
  return answer ? *answer : channel::AnswerMessage{};
}

// Requests of three kinds, in threes: one for the module, a setting stored by the host, and
// the setting read back, which must show the store just before it.
std::string pipeline(std::uint32_t count, const std::string& app) {
  std::string frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string value = std::to_string(i);
    frames += module_request(3 * i + 1, "sa:getgrp G1");
    frames += config_request(3 * i + 2, app, &value);
    frames += config_request(3 * i + 3, app, nullptr);
  }
  return frames;
}

// The module's answers come in the order of their requests, and so do the host's own; the
// host's may overtake the module's (the client tells them apart by their ids).
TEST_F(ServeTest, EverySessionsAnswersComeInItsOrder) {
  host.start();
  constexpr std::uint32_t kSessions = 8, kRounds = 150;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::uint32_t s = 0; s < kSessions; ++s) clients.push_back(logged_in());
  for (std::uint32_t s = 0; s < kSessions; ++s)
    clients[s]->send(pipeline(kRounds, "ORDER" + std::to_string(s)));
  for (auto& client : clients) {
    std::uint32_t module_round = 0, host_answers = 0;
    for (std::uint32_t i = 0; i < 3 * kRounds; ++i) {
      auto answer = answer_from(*client);
      if (answer.id % 3 == 1) {
        ASSERT_EQ(answer.id, 3 * module_round++ + 1);
        ASSERT_EQ(answer.kind, Kind::reply);
        continue;
      }
      std::uint32_t round = host_answers / 2;
      if (host_answers++ % 2 == 0) {
        ASSERT_EQ(answer.id, 3 * round + 2);
        ASSERT_EQ(answer.kind, Kind::ok);
      } else {
        ASSERT_EQ(answer.id, 3 * round + 3);
        ASSERT_EQ(answer.text, std::to_string(round));
      }
    }
    EXPECT_EQ(module_round, kRounds);
  }
}

// Sessions that send a pile of requests and go away at once: what they left waiting for the
// module thread is dropped, the host serves on and stops cleanly.
TEST_F(ServeTest, SessionsThatGoAwayWithRequestsWaitingLeaveTheHostServing) {
  host.start();
  for (int round = 0; round < 20; ++round) {
    auto client = logged_in();
    client->send(pipeline(300, "GONE"));
  }
  auto other = logged_in();
  other->send(module_request(7, "sa:getgrp G1"));
  auto answer = answer_from(*other);
  EXPECT_EQ(answer.id, 7u);
  EXPECT_EQ(answer.kind, Kind::reply);
  EXPECT_EQ(host.log().find("error"), std::string::npos) << host.log();
}

// A stop while a session's requests wait: each answer the client got was committed first, the
// client is told, and the host stops cleanly.
TEST_F(ServeTest, AStopWithRequestsWaitingKeepsEveryAnsweredChange) {
  host.start();
  auto client = logged_in();
  constexpr std::uint32_t kPuts = 30000;
  std::string frames;
  for (std::uint32_t i = 1; i <= kPuts; ++i) {
    std::string value = std::to_string(i);
    frames += config_request(i, "STOP", &value);
  }
  // The stop follows the requests at once: a host that answered them all before the signal
  // arrived would test nothing.
  client->send(frames);
  ::kill(host.pid(), SIGTERM);
  std::uint32_t last_answered = 0;
  bool told = false;
  while (auto frame = client->read(10s)) {
    if (frame->type == FrameType::shutdown) {
      told = true;
      continue;
    }
    ASSERT_EQ(frame->type, FrameType::answer);
    auto answer = channel::decode_answer(frame->payload);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->id, last_answered + 1) << "answers out of order";
    ASSERT_EQ(answer->kind, Kind::ok);
    last_answered = answer->id;
  }
  EXPECT_TRUE(told);
  EXPECT_LT(last_answered, kPuts) << "nothing waited when the host stopped";
  EXPECT_EQ(host.wait(10s), 0) << host.log();

  host.start();
  auto after = logged_in();
  after->send(config_request(1, "STOP", nullptr));
  const std::string text = answer_from(*after).text;
  std::uint32_t stored = text.empty() ? 0 : std::stoul(text);  // empty: no put was answered
  EXPECT_GE(stored, last_answered);
  EXPECT_LE(stored, kPuts);
}

}  // namespace
}  // namespace pw::host::net::testing
