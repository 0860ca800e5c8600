// Streamed listings against a module that counts its steps: the steps the host makes on the
// client's behalf, the window, and what a cancel or the session's end leaves undone.
#include "net/listing_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace pw::host::net {
namespace {

using channel::AnswerMessage;
using channel::FrameType;

// The module's side: each step waits for the test to answer it; posted work waits for the
// test to run it, as it would wait for its turn on the module thread.
struct FakeModule {
  struct Step {
    std::string text;
    std::string tag;
    AnswerHandler answer;
  };
  std::vector<Step> steps;
  std::deque<std::function<void()>> posted;
  std::vector<channel::Frame> frames;
  int sends = 0;
  // Moves only when a test moves it.
  std::chrono::steady_clock::time_point clock{};

  ListingStreams::Hooks hooks() {
    return {[this](Request r, AnswerHandler h) {
              steps.push_back({r.text, r.tag, std::move(h)});
            },
            [this](std::function<void()> job) { posted.push_back(std::move(job)); },
            [this](std::string bytes) {
              channel::FrameDecoder d;
              auto decoded = d.feed(bytes.data(), bytes.size());
              ASSERT_TRUE(decoded && !decoded->empty() && d.buffered() == 0);
              frames.insert(frames.end(), decoded->begin(), decoded->end());
              ++sends;
            },
            [this] { return clock; }};
  }
  void run_posted() {
    while (!posted.empty()) {
      auto job = std::move(posted.front());
      posted.pop_front();
      job();
    }
  }
  // Answers the last step with a reply tagged `tag`, then lets the host take its turn.
  void reply(const std::string& tag, const std::string& text = "entry") {
    steps.back().answer(Answer{Answer::Kind::reply, tag, text, {}});
    run_posted();
  }
  // The frames sent since the last call, as "reply TAG", "reject TEXT" or "end".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& f : frames) {
      if (f.type == FrameType::listing_end) {
        out.push_back("end " + std::to_string(channel::decode_listing_end(f.payload)->id));
        continue;
      }
      auto a = channel::decode_answer(f.payload);
      out.push_back(
          (a->kind == AnswerMessage::Kind::reply ? "reply " + a->tag : "reject " + a->text));
    }
    frames.clear();
    return out;
  }
};

channel::ListingStart listing(std::uint16_t most = 9999, std::uint16_t window = 64) {
  return {7, "KORVEX", "doclist", "sa:doclist G1", most, window};
}

TEST(ListingStreams, EachStepIsTheRequestTheLibraryWouldHaveMadeOneAtATime) {
  FakeModule module;
  ListingStreams streams(module.hooks());
  streams.start(listing());
  ASSERT_EQ(module.steps.size(), 1u);
  EXPECT_EQ(module.steps[0].text, "sa:doclist G1");
  EXPECT_EQ(module.steps[0].tag, "doclist");
  module.steps.back().answer(Answer{Answer::Kind::reply, "doclist G1 D1", "one", {}});
  EXPECT_EQ(module.steps.size(), 1u) << "the next step waits for its turn";
  module.run_posted();
  ASSERT_EQ(module.steps.size(), 2u);
  EXPECT_EQ(module.steps[1].text, "sa:doclist G1 D1");
  EXPECT_EQ(module.steps[1].tag, "doclist G1 D1");
  module.reply("doclist G1 D2");
  ASSERT_EQ(module.steps.size(), 3u);
  EXPECT_EQ(module.steps[2].text, "sa:doclist G1 D2");
  module.steps.back().answer(Answer{});  // rejected: the end
  module.run_posted();
  EXPECT_EQ(module.steps.size(), 3u);
  EXPECT_EQ(module.sent(),
            (std::vector<std::string>{"reply doclist G1 D1", "reply doclist G1 D2", "reject "}));
  EXPECT_EQ(streams.running(), 0u);
}

// However a listing ends, it ends with one frame and no further step.
TEST(ListingStreams, EndsOnMostAnEmptyTagOrAnAnswerThatIsNoReply) {
  struct Case {
    const char* name;
    std::uint16_t most;
    Answer last;
    std::vector<std::string> frames;
  } cases[] = {
      {"most entries",
       2,
       {Answer::Kind::reply, "doclist G1 D2", "", {}},
       {"reply doclist G1 D1", "reply doclist G1 D2", "end 7"}},
      {"an entry without a tag",
       9999,
       {Answer::Kind::reply, "", "", {}},
       {"reply doclist G1 D1", "reply ", "end 7"}},
      {"an ok", 9999, {Answer::Kind::ok, "", "OK", {}}, {"reply doclist G1 D1", "end 7"}},
      {"a file",
       9999,
       {Answer::Kind::file, "getdoc", "C:\\A", "/tmp/a"},
       {"reply doclist G1 D1", "end 7"}},
      {"a rejection with the host's reason",
       9999,
       {Answer::Kind::reject, "", "Full", {}},
       {"reply doclist G1 D1", "reject Full"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModule module;
    ListingStreams streams(module.hooks());
    streams.start(listing(c.most));
    module.reply("doclist G1 D1");
    module.steps.back().answer(c.last);
    module.run_posted();
    EXPECT_EQ(module.steps.size(), 2u);
    EXPECT_EQ(module.sent(), c.frames);
    EXPECT_FALSE(streams.has(7));
  }
}

TEST(ListingStreams, NoStepIsMadeWhileTheWindowIsFull) {
  FakeModule module;
  ListingStreams streams(module.hooks());
  streams.start(listing(9999, 2));
  module.reply("doclist G1 D1");
  module.reply("doclist G1 D2");
  EXPECT_EQ(module.steps.size(), 2u) << "two entries sent: the window is full";
  EXPECT_TRUE(module.posted.empty());
  streams.grant({7, 1});
  streams.grant({8, 5});  // no such listing
  module.run_posted();
  ASSERT_EQ(module.steps.size(), 3u);
  EXPECT_EQ(module.steps[2].text, "sa:doclist G1 D2");
  module.reply("doclist G1 D3");
  EXPECT_EQ(module.steps.size(), 3u);
  // However much a client grants, the window holds at most its bound.
  for (int i = 0; i < 10; ++i) streams.grant({7, channel::kMaxListingWindow});
  module.run_posted();
  for (int i = 0; i < channel::kMaxListingWindow + 5; ++i)
    if (module.steps.size() == static_cast<std::size_t>(3 + i + 1))
      module.reply("doclist G1 E" + std::to_string(i));
  EXPECT_EQ(module.steps.size(), 3u + channel::kMaxListingWindow);
  EXPECT_EQ(module.sent().size(), 3u + channel::kMaxListingWindow);
}

// Steps answered at once send their entries in bursts; a step that is not answered at once
// sends what waits before it.
TEST(ListingStreams, EntriesAnsweredAtOnceLeaveInBursts) {
  FakeModule module;
  int answered = 0;
  auto hooks = module.hooks();
  hooks.submit = [&](Request r, AnswerHandler h) {
    if (++answered <= 40)
      return h(Answer{Answer::Kind::reply, "doclist G1 D" + std::to_string(answered), "", {}});
    module.steps.push_back({r.text, r.tag, std::move(h)});
  };
  ListingStreams streams(hooks);
  streams.start(listing());
  module.run_posted();
  EXPECT_EQ(module.sends, 3) << "16, 16, and the 8 before the step left waiting";
  EXPECT_EQ(module.sent().size(), 40u);
  module.steps.back().answer(Answer{});
  EXPECT_EQ(module.sent(), std::vector<std::string>{"reject "});
}

// Steps answered at once follow each other in one turn of the module thread, up to a bound;
// then the listing's next turn waits behind the work posted meanwhile.
TEST(ListingStreams, StepsAnsweredAtOnceRunInBoundedTurns) {
  FakeModule module;
  int answered = 0;
  auto hooks = module.hooks();
  hooks.submit = [&](Request r, AnswerHandler h) {
    ++answered;
    EXPECT_EQ(r.text,
              answered == 1 ? "sa:doclist G1" : "sa:doclist G1 D" + std::to_string(answered - 1));
    h(Answer{Answer::Kind::reply, "doclist G1 D" + std::to_string(answered), "", {}});
  };
  ListingStreams streams(hooks);
  streams.start(listing(200, channel::kMaxListingWindow));
  EXPECT_GT(answered, 1) << "the steps answered at once go on in the same turn";
  EXPECT_LE(answered, 64);
  ASSERT_EQ(module.posted.size(), 1u) << "the next turn is posted behind other work";
  int other_work_ran = 0;
  module.posted.push_back([&] { other_work_ran = answered; });
  int before = answered;
  auto job = std::move(module.posted.front());
  module.posted.pop_front();
  job();
  EXPECT_GT(answered, before);
  module.run_posted();
  EXPECT_GT(other_work_ran, 0);
  EXPECT_LT(other_work_ran, 200) << "the other work ran between two of the listing's turns";
  EXPECT_EQ(answered, 200);
  auto frames = module.sent();
  ASSERT_EQ(frames.size(), 201u);
  EXPECT_EQ(frames.back(), "end 7");
}

// A step answered at once but slowly ends its turn by itself.
TEST(ListingStreams, ASlowStepEndsItsTurn) {
  FakeModule module;
  int answered = 0;
  auto hooks = module.hooks();
  hooks.submit = [&](Request, AnswerHandler h) {
    // The module's work, longer than a turn may last.
    if (++answered == 1) module.clock += std::chrono::milliseconds(1);
    h(Answer{Answer::Kind::reply, "doclist G1 D" + std::to_string(answered), "", {}});
  };
  ListingStreams streams(hooks);
  streams.start(listing(100, channel::kMaxListingWindow));
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(module.posted.size(), 1u);
  EXPECT_EQ(module.sent().size(), 1u) << "its entry leaves with the turn's end";
  module.run_posted();
  EXPECT_EQ(answered, 100);
}

// A listing cancelled while its step waits for its answer or its next turn waits on the loop,
// then started again under the same id: the old one makes no step and sends nothing, the new
// one goes on as its own.
TEST(ListingStreams, AnOldListingDoesNothingForANewOneOfTheSameId) {
  for (bool turn_waits : {false, true}) {
    SCOPED_TRACE(turn_waits ? "its next turn waits" : "its step waits");
    FakeModule module;
    ListingStreams streams(module.hooks());
    streams.start(listing());
    if (turn_waits) {
      module.steps.back().answer(Answer{Answer::Kind::reply, "doclist G1 D1", "", {}});
      ASSERT_EQ(module.posted.size(), 1u);
    }
    EXPECT_TRUE(streams.cancel(7));
    module.sent();
    streams.start({7, "KORVEX", "doclist", "sa:doclist G2", 9999, 64});
    ASSERT_EQ(module.steps.size(), 2u);
    if (!turn_waits) module.steps[0].answer(Answer{Answer::Kind::reply, "doclist G1 D1", "", {}});
    module.run_posted();
    EXPECT_EQ(module.steps.size(), 2u);
    EXPECT_EQ(module.steps[1].text, "sa:doclist G2");
    EXPECT_TRUE(module.sent().empty());
    module.reply("doclist G2 D1");
    ASSERT_EQ(module.steps.size(), 3u);
    EXPECT_EQ(module.steps[2].text, "sa:doclist G2 D1");
    EXPECT_EQ(module.sent(), std::vector<std::string>{"reply doclist G2 D1"});
  }
}

// After a cancel or the session's end nothing more is sent and no step is made, also for a
// step already made or already waiting for its turn.
TEST(ListingStreams, ACancelOrTheEndStopsTheListingAtOnce) {
  for (int how = 0; how < 4; ++how) {
    SCOPED_TRACE(how);
    FakeModule module;
    std::optional<ListingStreams> streams(module.hooks());
    streams->start(listing());
    if (how % 2 == 1) {  // the next step waits for its turn rather than for its answer
      module.steps.back().answer(Answer{Answer::Kind::reply, "doclist G1 D1", "", {}});
      ASSERT_EQ(module.posted.size(), 1u);
    }
    module.sent();
    if (how < 2) {
      EXPECT_TRUE(streams->cancel(7));
      EXPECT_FALSE(streams->cancel(7));
    } else {
      streams.reset();  // the session has ended
    }
    module.run_posted();
    if (how % 2 == 0)
      module.steps.back().answer(Answer{Answer::Kind::reply, "doclist G1 D1", "", {}});
    module.run_posted();
    EXPECT_EQ(module.steps.size(), 1u);
    EXPECT_TRUE(module.sent().empty());
  }
}

}  // namespace
}  // namespace pw::host::net
