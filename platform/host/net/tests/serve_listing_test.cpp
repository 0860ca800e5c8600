// Streamed listings on a served host: the same entries as the steps the library used to make,
// the client's window, a cancel and a session that goes away mid-stream, and the bound.
#include <string>
#include <vector>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Kind = channel::AnswerMessage::Kind;

class ListingTest : public ServeTest {
 protected:
  // Documents D1 to D9 in G1 (D1 from the fixture), D4 and D7 deleted again: the listing goes
  // on across gaps.
  void SetUp() override {
    ServeTest::SetUp();
    for (int i = 2; i <= 9; ++i) {
      std::string id = "D" + std::to_string(i);
      host.put("sysop", "sa:adddoc", "G1\t" + id + "\tTitle " + id + "\t\t\tC:\\DOCS\\X.TXT");
    }
    host.put("sysop", "sa:deldoc", "G1\tD4");
    host.put("sysop", "sa:deldoc", "G1\tD7");
  }

  static void start_listing(TestClient& client, std::uint32_t id, const std::string& text,
                            std::uint16_t most = 9999, std::uint16_t window = 64) {
    client.send(
        channel::encode(channel::ListingStart{id, "KORVEX", "doclist", text, most, window}));
  }

  // The frames of listing `id` up to its end, as "TAG|TEXT" per entry and "end" or "reject"
  // last; a grant of one entry for each when `grant`.
  static std::vector<std::string> read_listing(TestClient& client, std::uint32_t id,
                                               bool grant = false) {
    std::vector<std::string> got;
    while (auto frame = client.read(5s)) {
      if (frame->type == FrameType::listing_end) {
        EXPECT_EQ(channel::decode_listing_end(frame->payload)->id, id);
        got.push_back("end");
        return got;
      }
      EXPECT_EQ(frame->type, FrameType::answer);
      auto answer = channel::decode_answer(frame->payload);
      EXPECT_EQ(answer->id, id);
      if (answer->kind != Kind::reply) {
        got.push_back("reject " + answer->text);
        return got;
      }
      got.push_back(answer->tag + "|" + answer->text);
      if (grant) client.send(channel::encode(channel::ListingGrant{id, 1}));
    }
    got.push_back("nothing more");
    return got;
  }

  // The same listing step by step, as the library made it before.
  static std::vector<std::string> step_by_step(TestClient& client, const std::string& first) {
    std::vector<std::string> got;
    for (auto answer = client.request(first); answer.kind == Kind::reply;
         answer = client.request("sa:" + answer.tag))
      got.push_back(answer.tag + "|" + answer.text);
    got.push_back("reject ");
    return got;
  }
};

TEST_F(ListingTest, AStreamGivesTheEntriesOfTheStepsAndItsMost) {
  host.start();
  auto client = logged_in();
  auto steps = step_by_step(*client, "sa:doclist G1");
  ASSERT_EQ(steps.size(), 8u);  // seven documents and the end
  EXPECT_EQ(steps[0].substr(0, 14), "doclist G1 D1|");
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t most, window;
    bool grant;
    std::vector<std::string> expected;
  } cases[] = {
      {"the whole group", "sa:doclist G1", 9999, 64, false, steps},
      {"a window of one, granted entry by entry", "sa:doclist G1", 9999, 1, true, steps},
      {"most three", "sa:doclist G1", 3, 64, false, {steps[0], steps[1], steps[2], "end"}},
      {"from the middle",
       "sa:doclist G1 D5",
       9999,
       64,
       false,
       {steps[4], steps[5], steps[6], "reject "}},
      {"groups", "sa:grplst", 9999, 64, false, step_by_step(*client, "sa:grplst")},
      {"a group the user is no member of", "sa:doclist G9", 9999, 64, false, {"reject "}},
  };
  std::uint32_t id = 100;
  for (const auto& c : cases) {
    start_listing(*client, ++id, c.text, c.most, c.window);
    EXPECT_EQ(read_listing(*client, id, c.grant), c.expected) << c.name;
  }
}

// A client that grants nothing is sent its window and no more; a grant lets the rest come.
TEST_F(ListingTest, AClientThatGrantsNothingGetsOneWindow) {
  host.start();
  auto client = logged_in();
  start_listing(*client, 1, "sa:doclist G1", 9999, 2);
  auto first = client->expect(FrameType::answer);
  auto second = client->expect(FrameType::answer);
  EXPECT_EQ(channel::decode_answer(first)->tag, "doclist G1 D1");
  EXPECT_EQ(channel::decode_answer(second)->tag, "doclist G1 D2");
  EXPECT_FALSE(client->read(300ms)) << "a third entry beyond the window";
  client->send(channel::encode(channel::ListingGrant{1, 1000}));
  auto rest = read_listing(*client, 1);
  ASSERT_EQ(rest.size(), 6u);
  EXPECT_EQ(rest.front().substr(0, 14), "doclist G1 D3|");
  EXPECT_EQ(rest.back(), "reject ");
}

// After a cancel nothing more of the listing comes, also when the client grants more; the
// session goes on.
TEST_F(ListingTest, ACancelledListingSendsNothingMore) {
  host.start();
  auto client = logged_in();
  start_listing(*client, 1, "sa:doclist G1", 9999, 2);
  client->expect(FrameType::answer);
  client->expect(FrameType::answer);
  client->send(channel::encode(channel::Cancel{1}));
  client->send(channel::encode(channel::ListingGrant{1, 100}));
  client->send(channel::encode_frame(FrameType::ping, ""));
  client->expect(FrameType::pong);
  EXPECT_FALSE(client->read(300ms));
  EXPECT_EQ(client->request("sa:docinfo G1 D2").kind, Kind::reply);
}

// A session that goes away with listings under way leaves a host that serves on, and stops
// cleanly (the fixture's stop).
TEST_F(ListingTest, ASessionClosedMidStreamLeavesTheHostServing) {
  host.start();
  {
    auto client = logged_in();
    for (std::uint32_t id = 1; id <= 3; ++id) start_listing(*client, id, "sa:doclist G1", 9999, 1);
    client->expect(FrameType::answer);
  }
  auto other = logged_in();
  start_listing(*other, 1, "sa:doclist G1");
  EXPECT_EQ(read_listing(*other, 1).size(), 8u);
}

TEST_F(ListingTest, ListingsBeyondTheBoundAreRefusedWithTheReason) {
  host.configure("max listings per session = 2\n");
  host.start();
  auto client = logged_in();
  for (std::uint32_t id = 1; id <= 2; ++id) start_listing(*client, id, "sa:doclist G1", 9999, 1);
  start_listing(*client, 3, "sa:doclist G1", 9999, 1);
  std::vector<std::string> refused;
  for (int i = 0; i < 3; ++i) {
    auto answer = channel::decode_answer(client->expect(FrameType::answer));
    if (answer->id == 3) refused.push_back(answer->text);
  }
  EXPECT_EQ(refused,
            std::vector<std::string>{
                "The host allows 2 listings under way in one session: wait for one to end"});
  // One ended: room for another.
  client->send(channel::encode(channel::Cancel{1}));
  start_listing(*client, 4, "sa:doclist G1", 2, 64);
  auto rest = read_listing(*client, 4);
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest.back(), "end");
}

TEST_F(ListingTest, AListingIdStillInUseClosesTheSession) {
  host.start();
  auto client = logged_in();
  start_listing(*client, 1, "sa:doclist G1", 9999, 1);
  client->expect(FrameType::answer);
  client->send(channel::encode(channel::RequestMessage{1, {}, "KORVEX", "t", "sa:grplst", "", {}}));
  EXPECT_TRUE(client->closed_within(5s));
}

}  // namespace
}  // namespace pw::host::net::testing
