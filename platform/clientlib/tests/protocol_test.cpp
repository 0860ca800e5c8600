// The conversation with the host, fed with frames as the host would send them.
#include <gtest/gtest.h>

#include <functional>

#include "protocol.h"
#include "temp_dir.h"

namespace pw::clientlib {
namespace {

using namespace std::chrono_literals;
using channel::AnswerMessage;
using channel::FrameType;
using channel::RequestMessage;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr CallbackHandle kSink = 1;

// Leaves the kind at its default; tests that write set it to put afterwards.
Outgoing query(const std::string& text, const std::string& tag) {
  Outgoing o;
  o.app = "KORVEX";
  o.text = text;
  o.tag = tag;
  return o;
}

// The file size matters for file answers; the other kinds leave it at 0.
std::string answer(std::uint32_t id, AnswerMessage::Kind kind, const std::string& tag,
                   const std::string& text, std::uint64_t file_size = 0) {
  return channel::encode(AnswerMessage{id, kind, tag, text, file_size});
}

std::string reply(std::uint32_t id, const std::string& tag, const std::string& text) {
  return answer(id, AnswerMessage::Kind::reply, tag, text);
}

std::string reject(std::uint32_t id) {
  return answer(id, AnswerMessage::Kind::reject, "", "");
}

// Drives the protocol without a socket, a second thread or a real wait. Bytes from the host go in
// through host(), frames for the host come out through sent() or requests(), events are taken with
// delivered(), and time passes when a test changes `now` or hands a later time to tick().
class Protocol : public ::testing::Test {
 protected:
  static ProtocolOptions options() {
    ProtocolOptions o;
    // The tests step right up to these limits: a request fails 100 ms after the last sign of life,
    // an idle session pings after 1 s, and a fifth entry that nobody asked for breaks a listing.
    o.timeout = 100ms;
    o.ping_interval = 1s;
    o.listing_window = 4;
    return o;
  }

  void SetUp() override {
    events.set_sink(kSink, [this](const std::string& name) {
      // The packet name and text are read inside the callback, while they still belong to the
      // event being delivered.
      seen.push_back(name + "|" + events.packet_name() + "|" + events.packet_text());
    });
    // As the library does, though on this thread.
    events.set_taken_observer(
        [this](Serial serial, std::size_t n) { proto.taken(serial, n, now); });
  }

  // Brings the session to the point where requests are accepted. A failed ASSERT in here leaves
  // only this helper, and the calling test goes on.
  void log_in() {
    channel::Login login{"alice", channel::Login::Method::password, "secret", false};
    proto.start(
        channel::Hello{}, login, [this](LoginOutcome o) { outcome = std::move(o); }, now);
    // Takes the hello and login frames out, so that the next sent() in a test holds just what the
    // test itself caused.
    sent();
    host(channel::encode(channel::LoginResult{true, "", "alice", ""}));
    ASSERT_TRUE(proto.ready());
  }

  void host(const std::string& bytes) { proto.feed(bytes.data(), bytes.size(), now); }

  // Every frame the protocol has to send now, uploads included.
  std::vector<channel::Frame> sent() {
    std::vector<channel::Frame> frames;
    // Output is pulled until there is none, which also drains it: a second call right away returns
    // nothing new.
    while (auto out = proto.next_output(now)) {
      // The decoder belongs to the fixture, so its place in the byte stream carries over from one
      // call to the next.
      auto decoded = decoder.feed(out->data(), out->size());
      EXPECT_TRUE(decoded);
      for (auto& f : *decoded) frames.push_back(std::move(f));
    }
    return frames;
  }

  // Also checks that nothing but requests went out, so take a listing, cancel or ping frame with
  // sent() before calling this.
  std::vector<RequestMessage> requests() {
    std::vector<RequestMessage> out;
    for (const auto& f : sent()) {
      EXPECT_EQ(f.type, FrameType::request);
      if (auto r = channel::decode_request(f.payload)) out.push_back(*r);
    }
    return out;
  }

  // The hooks keep a reference to `result`, which has to live until the call has ended. An empty
  // `result` means that the call is still pending.
  CallHooks capture(std::optional<CallResult>& result) {
    return {[&result](CallResult r) { result = std::move(r); },
            [this](std::uint64_t done, std::uint64_t total) {
              progress.push_back(std::to_string(done) + "/" + std::to_string(total));
            }};
  }

  std::vector<std::string> delivered() {
    // Cleared first, so the result is what this one dispatch delivered. Dispatching also runs the
    // taken observer, which can leave grant frames or a further listing to be sent.
    seen.clear();
    events.dispatch();
    return seen;
  }

  // Read from the clock once; after that it moves only when a test moves it, so time limits can be
  // checked to the millisecond.
  TimePoint now = Clock::now();
  // Declared before `proto`, which works on this queue: members are built in this order and
  // destroyed in reverse, so the queue outlives the protocol.
  EventQueue events;
  ClientProtocol proto{events, options()};
  channel::FrameDecoder decoder;
  std::optional<LoginOutcome> outcome;
  std::vector<std::string> seen;
  std::vector<std::string> progress;
};

// ---- login --------------------------------------------------------------------------------

TEST_F(Protocol, HelloAndLoginGoFirstAndTheAnswerOpensTheSession) {
  channel::Login login{"alice", channel::Login::Method::token, "abcd", false};
  proto.start(
      channel::Hello{1, "test"}, login, [this](LoginOutcome o) { outcome = o; }, now);
  auto frames = sent();
  // Both frames go out without waiting for the host in between, yet the session is not ready until
  // the login is answered.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, FrameType::hello);
  ASSERT_EQ(frames[1].type, FrameType::login);
  EXPECT_EQ(channel::decode_login(frames[1].payload)->secret, "abcd");
  EXPECT_FALSE(proto.ready());
  // The host answers with its own spelling, Alice for alice, and the outcome carries the host's.
  host(channel::encode(channel::LoginResult{true, "", "Alice", ""}));
  ASSERT_TRUE(outcome && outcome->answered);
  EXPECT_EQ(outcome->result.user, "Alice");
  EXPECT_TRUE(proto.ready());
}

TEST_F(Protocol, RefusedLoginClosesWithTheHostsMessageAndNoShutdownEvent) {
  proto.start(
      {}, {}, [this](LoginOutcome o) { outcome = o; }, now);
  sent();
  host(channel::encode(
      channel::LoginResult{false, "Login failed: unknown user or wrong password", "", ""}));
  // `answered` says that the host replied and `ok` that it let the user in, so a refusal is
  // answered but not ok.
  ASSERT_TRUE(outcome && outcome->answered);
  EXPECT_FALSE(outcome->result.ok);
  EXPECT_TRUE(proto.closed());
  // The outcome callback has already told the caller; a shutdown event would report the end of a
  // session that never opened.
  EXPECT_TRUE(delivered().empty());
}

TEST_F(Protocol, AnythingButTheLoginAnswerBeforeItBreaksTheConnection) {
  proto.start(
      {}, {}, [this](LoginOutcome o) { outcome = o; }, now);
  // A well-formed reply, but one that comes too early. The outcome is reported as not answered,
  // unlike a refusal, because the host said nothing about the login.
  host(reply(1, "x", "y"));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->answered);
  EXPECT_TRUE(proto.closed());
}

TEST_F(Protocol, RequestsBeforeTheLoginFailAtOnce) {
  std::optional<CallResult> r;
  // The callback runs before call() returns, so `r` is filled without a tick or a frame from the
  // host.
  proto.call(1, query("sa:docinfo G D", "docinfo"), capture(r), now);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->answered);
  EXPECT_EQ(r->error, "Not connected to the host");
  EXPECT_TRUE(sent().empty());
}

// ---- calls --------------------------------------------------------------------------------

TEST_F(Protocol, CallsEndWithTheHostsAnswer) {
  log_in();
  struct Case {
    AnswerMessage::Kind kind;
    std::string text;
    bool answered;
    std::string result;
    std::string error = "";
  };
  // An empty reply is still an answer with empty text, an empty ok is given to the caller as "OK",
  // and an empty rejection gets a message of the library's own.
  const Case cases[] = {
      {AnswerMessage::Kind::reply, "G1\tD1\t", true, "G1\tD1\t"},
      {AnswerMessage::Kind::reply, "", true, ""},
      {AnswerMessage::Kind::ok, "OK", true, "OK"},
      {AnswerMessage::Kind::ok, "", true, "OK"},
      {AnswerMessage::Kind::reject, "", false, "", "The host rejected the request"},
      // The host's own refusals say why.
      {AnswerMessage::Kind::reject, "The host's disk is full", false, "",
       "The host's disk is full"},
  };
  for (const Case& c : cases) {
    std::optional<CallResult> r;
    Outgoing put = query("sa:adddoc", "adddoc");
    put.kind = RequestMessage::Kind::put;
    // The explicit length of 7 keeps the zero byte and the x after it; without it the string would
    // stop after five bytes. This shows that the data block is sent by length.
    put.data = std::string("G1\tD1\0x", 7);
    proto.call(5, put, capture(r), now);
    auto sent_requests = requests();
    ASSERT_EQ(sent_requests.size(), 1u);
    const RequestMessage& m = sent_requests[0];
    EXPECT_EQ(m.kind, RequestMessage::Kind::put);
    EXPECT_EQ(m.app, "KORVEX");
    EXPECT_EQ(m.tag, "adddoc");
    EXPECT_EQ(m.data, put.data);
    EXPECT_FALSE(m.upload_size);
    EXPECT_FALSE(r);
    // Answers name the id from the frame, which the protocol chose, and not the caller's serial 5.
    // The serial can serve again in each round because the call before has ended.
    host(answer(m.id, c.kind, "adddoc", c.text));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->answered, c.answered);
    EXPECT_EQ(r->text, c.result);
    EXPECT_EQ(r->error, c.error);
  }
  // Ended calls must leave the table of pending requests, whatever kind of answer ended them.
  EXPECT_EQ(proto.pending(), 0u);
}

// What passes the library's checks is a frame the host takes; what does not fails alone,
// before anything is sent, and the session goes on.
TEST_F(Protocol, RequestsAreCheckedAgainstTheChannelsLimitsBeforeSending) {
  log_in();
  struct Case {
    std::size_t app, tag, text, data;
    std::string error;
  };
  using channel::kMaxApp, channel::kMaxTag, channel::kMaxText, channel::kMaxData;
  // The first row has all four fields at their limits at once and must pass as one frame; each
  // other row goes one byte over in a single field, so the error names that field.
  const Case cases[] = {
      {kMaxApp, kMaxTag, kMaxText, kMaxData, ""},
      {kMaxApp + 1, 0, 0, 0, "The application name is too long"},
      {1, kMaxTag + 1, 0, 0, "The request tag is too long"},
      {1, 0, kMaxText + 1, 0, "The request text is too long"},
      {1, 0, 0, kMaxData + 1, "The data block is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Outgoing put;
    put.kind = RequestMessage::Kind::put;
    put.app.assign(c.app, 'A');
    put.tag.assign(c.tag, 't');
    put.text.assign(c.text, 'x');
    put.data.assign(c.data, 'd');
    std::optional<CallResult> r;
    proto.call(5, put, capture(r), now);
    auto sent_requests = requests();
    if (c.error.empty()) {
      ASSERT_EQ(sent_requests.size(), 1u);
      EXPECT_EQ(sent_requests[0].data.size(), c.data);
      host(answer(sent_requests[0].id, AnswerMessage::Kind::ok, "", ""));
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->answered);
    } else {
      EXPECT_TRUE(sent_requests.empty());
      ASSERT_TRUE(r);
      EXPECT_FALSE(r->answered);
      EXPECT_EQ(r->error, c.error);
    }
    // An oversized request costs its caller that request and nothing more; the session must not
    // close over it.
    EXPECT_TRUE(proto.ready());
  }
}

TEST_F(Protocol, AnswersToNoPendingRequestAreIgnored) {
  log_in();
  // No request has the id 999. Frames for a request that was cancelled here can still be on their
  // way, so an unknown id must be dropped and not treated as a broken connection.
  host(reply(999, "x", "y"));
  host(channel::encode(channel::Chunk{999, "data"}));
  host(channel::encode(channel::End{999, 4}));
  host(channel::encode(channel::UploadReady{999}));
  EXPECT_TRUE(proto.ready());
  EXPECT_TRUE(sent().empty());
}

// ---- asynchronous reads and listings -----------------------------------------------------

TEST_F(Protocol, ReadGivesOneEventWithEmptyTextWhenRejected) {
  log_in();
  // Protocol and queue know a request by the same serial, and it is begun in the queue before the
  // protocol gets it.
  events.begin(1);
  events.begin(2);
  proto.read(1, query("sa:docinfo G1 D1", "docinfo"), kSink, now);
  proto.read(2, query("sa:docinfo G1 D9", "docinfo"), kSink, now);
  auto r = requests();
  ASSERT_EQ(r.size(), 2u);
  host(reply(r[0].id, "docinfo", "G1\tD1\t"));
  host(reject(r[1].id));
  // The rejected read still gives its event, with an empty text, so a program that counts its
  // answers is not left waiting.
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Dynapak received|docinfo|G1\tD1\t",
                                                   "Dynapak received|docinfo|"}));
}

// The listing frame the protocol sent, and nothing else.
channel::ListingStart started(const std::vector<channel::Frame>& frames) {
  // Records a failure and returns an empty start when the frames are not as expected, so the test
  // goes on to report instead of reading past the end of the vector.
  EXPECT_EQ(frames.size(), 1u);
  if (frames.size() != 1 || frames[0].type != FrameType::listing) {
    ADD_FAILURE() << "no listing frame";
    return {};
  }
  return *channel::decode_listing(frames[0].payload);
}

// Any other frame among these fails the test, and the grants come back in the order they were
// sent. An empty list passes, so callers check the count where it matters.
std::vector<channel::ListingGrant> grants(const std::vector<channel::Frame>& frames) {
  std::vector<channel::ListingGrant> out;
  for (const auto& f : frames) {
    EXPECT_EQ(f.type, FrameType::grant);
    if (auto g = channel::decode_grant(f.payload)) out.push_back(*g);
  }
  return out;
}

TEST_F(Protocol, ListingStreamsFromTheHostUntilRejected) {
  log_in();
  events.begin(1);
  proto.list(1, query("sa:grplst", "grplst"), "grplst", 9999, kSink, now);
  auto start = started(sent());
  EXPECT_EQ(start.app, "KORVEX");
  EXPECT_EQ(start.text, "sa:grplst");
  EXPECT_EQ(start.tag, "grplst");
  EXPECT_EQ(start.most, 9999);
  // The window comes from options(), while `most` is the caller's limit. The host gets both in the
  // one frame and needs no request for each entry.
  EXPECT_EQ(start.window, 4);
  host(reply(start.id, "grplst G1", "One|G1"));
  host(reply(start.id, "grplst G2", "Two|G2"));
  // Ends the listing after two entries, with half the window unused. The caller sees this as the
  // normal end and not as an error.
  host(reject(start.id));
  EXPECT_TRUE(sent().empty()) << "the host goes on by itself";
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Dynapak received|grplst G1|One|G1",
                                                   "Dynapak received|grplst G2|Two|G2",
                                                   "No more dynapaks|grplst|"}));
  EXPECT_EQ(proto.pending(), 0u);
}

// However the host ends a listing, the entries before come, then "No more dynapaks".
TEST_F(Protocol, ListingEndsOnTheHostsEndOrAnEntryWithoutATag) {
  struct Case {
    const char* name;
    // Builds the closing frame once the id is known, since the protocol picks a new id for each
    // listing.
    std::function<std::string(std::uint32_t id)> last;
    // The entry without a tag is itself delivered, with an empty name, before the end. An ok
    // answer is not an entry and ends the listing without an event of its own.
    std::vector<std::string> events;
  } cases[] = {
      {"a rejection", reject, {"Dynapak received|doclist G1 D1|t1", "No more dynapaks|doclist|"}},
      {"the host's end",
       [](std::uint32_t id) { return channel::encode(channel::ListingEnd{id}); },
       {"Dynapak received|doclist G1 D1|t1", "No more dynapaks|doclist|"}},
      {"an entry without a tag",
       [](std::uint32_t id) { return reply(id, "", "t2"); },
       {"Dynapak received|doclist G1 D1|t1", "Dynapak received||t2", "No more dynapaks|doclist|"}},
      {"an ok answer",
       [](std::uint32_t id) { return answer(id, AnswerMessage::Kind::ok, "", "OK"); },
       {"Dynapak received|doclist G1 D1|t1", "No more dynapaks|doclist|"}},
  };
  log_in();
  Serial serial = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.begin(serial);
    proto.list(serial, query("sa:doclist G1", "doclist"), "doclist", 9999, kSink, now);
    auto id = started(sent()).id;
    host(reply(id, "doclist G1 D1", "t1"));
    host(c.last(id));
    host(reject(id));  // anything after the end is dropped
    EXPECT_EQ(delivered(), c.events);
    EXPECT_EQ(proto.pending(), 0u);
    EXPECT_TRUE(proto.ready());
    // Each round takes a new serial, so events of one listing cannot be mistaken for those of the
    // next.
    ++serial;
  }
}

TEST_F(Protocol, ListingEndsAfterMostEntries) {
  log_in();
  events.begin(1);
  proto.list(1, query("sa:doclist G1", "doclist"), "doclist", 2, kSink, now);
  auto start = started(sent());
  EXPECT_EQ(start.most, 2);
  host(reply(start.id, "doclist G1 D1", "t1"));
  host(reply(start.id, "doclist G1 D2", "t2"));
  // The entry limit is already reached here, and the host's end must still lead to just one
  // closing event.
  host(channel::encode(channel::ListingEnd{start.id}));
  // With both entries in there is nothing left to ask for, so neither a grant nor a second stream
  // goes out.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Dynapak received|doclist G1 D1|t1",
                                                   "Dynapak received|doclist G1 D2|t2",
                                                   "No more dynapaks|doclist|"}));
  EXPECT_EQ(proto.pending(), 0u);
}

// A stream gives at most 9999 entries: a caller that wants more gets a second stream going
// on from the last entry, as the steps would have gone on.
TEST_F(Protocol, ListingOfMoreThanOneStreamGoesOnFromTheLastEntry) {
  log_in();
  events.begin(1);
  // 10001 is two more than one stream can give, so the rest has to come from a second one.
  proto.list(1, query("sa:doclist G1", "doclist"), "doclist", 10001, kSink, now);
  auto first = started(sent());
  EXPECT_EQ(first.most, channel::kMaxListingEntries);
  std::size_t events_seen = 0;
  std::vector<channel::Frame> after;
  for (int i = 1; i <= channel::kMaxListingEntries; ++i) {
    host(reply(first.id, "doclist G1 D" + std::to_string(i), "t"));
    // Taking each entry at once keeps the window of 4 open. Without this the fifth entry would
    // count as one too many and break the connection.
    events_seen += delivered().size();
    auto frames = sent();
    // Up to the last entry only grants may go out; the frames after entry 9999 are kept, because
    // the second listing has to be among them, and alone.
    if (i < channel::kMaxListingEntries)
      grants(frames);
    else
      after = frames;
  }
  EXPECT_EQ(events_seen, std::size_t{channel::kMaxListingEntries});
  auto second = started(after);
  EXPECT_NE(second.id, first.id);
  // The second stream starts from the name of the last entry, D9999, so the host continues with
  // the one after it and no entry comes twice.
  EXPECT_EQ(second.text, "sa:doclist G1 D9999");
  EXPECT_EQ(second.tag, "doclist G1 D9999");
  // What is left of the caller's limit: 10001 less the 9999 already received.
  EXPECT_EQ(second.most, 2);
  // Arrives when the second stream is already running. Its id is the old one, so it must not end
  // the listing that the caller sees.
  host(channel::encode(channel::ListingEnd{first.id}));  // the first stream's own end
  host(reply(second.id, "doclist G1 D10000", "t"));
  // The host runs out after one of the two entries still wanted, and that ends the whole listing.
  host(reject(second.id));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Dynapak received|doclist G1 D10000|t",
                                                   "No more dynapaks|doclist|"}));
  EXPECT_EQ(proto.pending(), 0u);
}

// The host may send a window of entries; more follow only as the program takes them, and a
// listing waiting for its program does not time out.
TEST_F(Protocol, ListingWindowOpensAsTheProgramTakesEntries) {
  log_in();
  events.begin(1);
  proto.list(1, query("sa:doclist G1", "doclist"), "doclist", 9999, kSink, now);
  auto id = started(sent()).id;
  // Fills the window exactly: four entries received and none yet taken by the program.
  for (int i = 1; i <= 4; ++i) host(reply(id, "doclist G1 D" + std::to_string(i), "t"));
  EXPECT_TRUE(sent().empty()) << "nothing is granted before the program takes entries";
  // An hour is far beyond the 100 ms timeout. The host has sent all it was allowed to, so its
  // silence must not count against it.
  proto.tick(now + 1h);
  EXPECT_TRUE(proto.ready()) << "a full window waits for the program, not for the host";
  sent();  // a ping
  // The clock has to catch up with the tick above, because the time of the grant, and with it the
  // new timeout, is taken from `now`.
  now += 1h;
  EXPECT_EQ(delivered().size(), 4u);
  // Delivering the events ran the taken observer, which told the protocol that four places are
  // free; they go back to the host in a single grant.
  auto granted = grants(sent());
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].id, id);
  EXPECT_EQ(granted[0].entries, 4);
  // From the grant on the host is expected to send again, so the 100 ms run from here: 99 ms is
  // still in time, 100 ms is not.
  proto.tick(now + 99ms);
  EXPECT_TRUE(proto.ready());
  proto.tick(now + 100ms);
  EXPECT_TRUE(proto.closed()) << "a granted window that stays empty is a host that is silent";
}

TEST_F(Protocol, EntriesBeyondTheWindowBreakTheConnection) {
  log_in();
  events.begin(1);
  proto.list(1, query("sa:doclist G1", "doclist"), "doclist", 9999, kSink, now);
  auto id = started(sent()).id;
  // Nothing is delivered in between, so no place is granted again and the fifth entry is one more
  // than the window of 4 allows.
  for (int i = 1; i <= 5; ++i) host(reply(id, "doclist G1 D" + std::to_string(i), "t"));
  EXPECT_TRUE(proto.closed());
  EXPECT_EQ(proto.close_reason(), "The host sent more entries of a listing than were asked for");
}

TEST_F(Protocol, AbandonedListingDropsQueuedEntriesAndStopsTheStream) {
  log_in();
  events.begin(1);
  events.begin(2);
  proto.list(1, query("sa:doclist G1", "doclist"), "doclist", 9999, kSink, now);
  proto.read(2, query("sa:docinfo G1 D1", "docinfo"), kSink, now);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  auto id = channel::decode_listing(frames[0].payload)->id;
  auto read_id = channel::decode_request(frames[1].payload)->id;
  host(reply(id, "doclist G1 D1", "t1"));
  host(reply(id, "doclist G1 D2", "t2"));
  // Both entries are in the queue but not yet delivered, so abandoning has something to drop.
  ASSERT_EQ(events.queued(), 2u);
  // What abodpk does: the queue first, then the I/O thread.
  events.abandon(1);
  // Only the listing, serial 1, is abandoned. The cancel frame that follows must carry the
  // listing's id and leave the read alone.
  proto.abandon(1);
  auto cancelled = sent();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].type, FrameType::cancel);
  EXPECT_EQ(channel::decode_cancel(cancelled[0].payload)->id, id);
  host(reply(id, "doclist G1 D3", "t3"));  // already on its way
  // The read beside it is still pending and ends in the usual way, which shows that abandoning
  // reached no other request.
  host(reject(read_id));
  EXPECT_EQ(delivered(), std::vector<std::string>{"Dynapak received|docinfo|"});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(proto.pending(), 0u);
}

// ---- time -----------------------------------------------------------------------------------

TEST_F(Protocol, TimeoutFailsEveryRequestAndShutsTheSessionDown) {
  log_in();
  std::optional<CallResult> r;
  // A call and a read wait side by side, since they end differently: the call through its
  // callback, the read through an event.
  proto.call(1, query("sa:docinfo G D", "docinfo"), capture(r), now);
  events.begin(2);
  proto.read(2, query("sa:docinfo G D", "docinfo"), kSink, now);
  sent();
  proto.tick(now + 99ms);
  EXPECT_FALSE(r);
  // The limit itself counts as late: at 99 ms both requests are still waiting, at 100 ms both have
  // failed.
  proto.tick(now + 100ms);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->answered);
  EXPECT_EQ(r->error, "The host did not answer in time");
  EXPECT_TRUE(proto.closed());
  // The read's own event comes before the shutdown, so a program has an end for each request
  // before it learns that the session is gone.
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"Dynapak received|docinfo|",
                                      "Session shutdown||The host did not answer in time"}));
}

TEST_F(Protocol, IdleSessionPingsAndTheLoginTimesOut) {
  log_in();
  // Nothing is pending, so the 100 ms timeout does not apply and only the ping interval counts.
  proto.tick(now + 999ms);
  EXPECT_TRUE(sent().empty());
  proto.tick(now + 1s);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameType::ping);
  // The pong belongs to no request; it must be accepted without disturbing the session.
  host(channel::encode_frame(FrameType::pong, ""));
  EXPECT_TRUE(proto.ready());

  // A second protocol on the same queue that gets no answer to its login. Before the login is
  // answered the 100 ms timeout applies, not the ping interval.
  ClientProtocol other(events, options());
  other.start(
      {}, {}, [this](LoginOutcome o) { outcome = o; }, now);
  other.tick(now + 100ms);
  EXPECT_TRUE(other.closed());
  // log_in() left `outcome` answered, so false here shows that the second protocol's callback ran.
  EXPECT_FALSE(outcome->answered);
}

// ---- a broken connection -----------------------------------------------------------------

class Broken : public Protocol, public ::testing::WithParamInterface<int> {
 protected:
  // Breaks a running session in the way the test parameter picks. A new way needs a new case here
  // and a larger range where the suite is instantiated.
  void brake() {
    switch (GetParam()) {
      case 0:
        return proto.lose("The connection to the host was lost");
      case 1:
        return host(channel::encode(channel::Shutdown{"Session shutdown"}));
      case 2:
        return host(std::string("\xff\xff\xff\x7f\x0b", 5));  // larger than any frame
      case 3:
        // The frame itself is well formed but its payload is not an answer message, so this tests
        // the decoding of the message and not that of the frame.
        return host(channel::encode_frame(FrameType::answer, "junk"));
      case 4:
        return host(channel::encode_frame(FrameType::request, ""));  // never sent to clients
    }
  }
};

TEST_P(Broken, RequestsFailAsRejectedThenSessionShutdown) {
  log_in();
  std::optional<CallResult> call;
  proto.call(1, query("sa:docinfo G D", "docinfo"), capture(call), now);
  events.begin(2);
  events.begin(3);
  // With the call above, these give one pending request of each sort, and each must be ended in
  // its own way: a failed result, a read event with empty text, and the end of a listing.
  proto.read(2, query("sa:docinfo G D", "docinfo"), kSink, now);
  proto.list(3, query("sa:grplst", "grplst"), "grplst", 9999, kSink, now);
  sent();
  brake();
  EXPECT_TRUE(proto.closed());
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->answered);
  EXPECT_FALSE(call->error.empty());
  // The end of the session says why; the host's own words, when it ended the session itself,
  // are its packet name.
  const std::string host_said = GetParam() == 1 ? "Session shutdown" : "";
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"Dynapak received|docinfo|", "No more dynapaks|grplst|",
                                      "Session shutdown|" + host_said + "|" + call->error}));
  if (GetParam() == 1) {
    // The caller gets the host's words with a lead-in that says who ended the session; the event's
    // packet name holds the words alone.
    EXPECT_EQ(call->error, "The host ended the session: Session shutdown");
  }
  std::optional<CallResult> later;
  // A closed protocol fails a new call at once, as it does before the login, and sends nothing.
  proto.call(4, query("sa:docinfo G D", "docinfo"), capture(later), now);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->answered);
  EXPECT_TRUE(sent().empty());
}

// Range leaves out its end, so the parameters are 0 to 4, one for each case in brake().
INSTANTIATE_TEST_SUITE_P(Ways, Broken, ::testing::Range(0, 5));

TEST_F(Protocol, ClosingQuietlyQueuesNoEvents) {
  log_in();
  events.begin(2);
  proto.read(2, query("sa:docinfo G D", "docinfo"), kSink, now);
  // Unlike lose(), close() ends the session without telling the program: the pending read gets no
  // event and no shutdown is queued.
  proto.close("closed");
  EXPECT_TRUE(delivered().empty());
}

// ---- fetches ------------------------------------------------------------------------------

class Fetch : public Protocol {
 protected:
  void SetUp() override {
    // The base setup comes first because it attaches the sink and the taken observer; log_in()
    // then leaves the session ready for each test.
    Protocol::SetUp();
    write_file(local(), "old content");
    log_in();
  }
  std::filesystem::path local() const { return dir / "doc.txt"; }
  // Starts a fetch under serial 9, which is what cancel() takes, and returns the id that the
  // host's frames must carry. at(0) throws if no request went out.
  std::uint32_t start_fetch() {
    proto.fetch(9, query("saf(f=\"" + local().string() + "\"):getdoc G1 D1", "getdoc"), local(),
                capture(result), now);
    return requests().at(0).id;
  }
  void file_answer(std::uint32_t id, std::uint64_t size) {
    // The host names its own path; the file must never go there.
    host(answer(id, AnswerMessage::Kind::file, "getdoc", (dir / "server-path").string(), size));
  }
  void expect_untouched() {
    // The old text shows that the target was not replaced. The list of names shows that neither a
    // temporary file nor the host's server-path was left in the folder.
    EXPECT_EQ(read_file(local()), "old content");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
  }
  TempDir dir;
  std::optional<CallResult> result;
};

TEST_F(Fetch, WritesTheLocalFileWhenCompleteAndAnswersItsPath) {
  std::uint32_t id = start_fetch();
  // Announces 10 bytes, which arrive as 4 and then 6.
  file_answer(id, 10);
  host(channel::encode(channel::Chunk{id, "new "}));
  // The target keeps its old content while chunks arrive; the new content takes its place only
  // when the end frame confirms it.
  EXPECT_EQ(read_file(local()), "old content");
  host(channel::encode(channel::Chunk{id, "stuff!"}));
  // All 10 bytes are in, but the fetch is not complete without the end frame.
  EXPECT_FALSE(result);
  host(channel::encode(channel::End{id, 10}));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->answered);
  EXPECT_EQ(result->text, local().string());
  EXPECT_EQ(read_file(local()), "new stuff!");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
  EXPECT_EQ(progress, (std::vector<std::string>{"4/10", "10/10"}));
}

TEST_F(Fetch, EmptyFile) {
  std::uint32_t id = start_fetch();
  file_answer(id, 0);
  // No chunk comes for a file of 0 bytes, so the end frame alone has to replace the old content
  // with an empty file.
  host(channel::encode(channel::End{id, 0}));
  ASSERT_TRUE(result && result->answered);
  EXPECT_EQ(read_file(local()), "");
}

TEST_F(Fetch, ProgressKeepsALongTransferAlive) {
  std::uint32_t id = start_fetch();
  file_answer(id, 3);
  for (int i = 0; i < 3; ++i) {
    // Three steps of 60 ms make 180 ms, well over the 100 ms timeout. Each chunk starts the wait
    // again, so no single gap is too long.
    now += 60ms;
    proto.tick(now);
    host(channel::encode(channel::Chunk{id, "x"}));
  }
  host(channel::encode(channel::End{id, 3}));
  ASSERT_TRUE(result && result->answered);
}

TEST_F(Fetch, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(std::uint32_t)> run;
  };
  const Case cases[] = {
      {"rejected", [this](std::uint32_t id) { host(reject(id)); }},
      {"short",
       [this](std::uint32_t id) {
         file_answer(id, 10);
         host(channel::encode(channel::Chunk{id, "abc"}));
         // The end frame claims the announced 10 bytes while 3 have arrived, so the received bytes
         // have to be counted and the host's total not relied on.
         host(channel::encode(channel::End{id, 10}));
       }},
      {"longer than announced",
       [this](std::uint32_t id) {
         file_answer(id, 2);
         // The third byte is already more than the 2 announced, so the fetch fails here without
         // waiting for an end frame.
         host(channel::encode(channel::Chunk{id, "abc"}));
       }},
      {"cancelled by the host",
       [this](std::uint32_t id) {
         file_answer(id, 10);
         host(channel::encode(channel::Chunk{id, "abc"}));
         host(channel::encode(channel::Cancel{id}));
       }},
      {"cancelled here",
       [this](std::uint32_t id) {
         file_answer(id, 10);
         host(channel::encode(channel::Chunk{id, "abc"}));
         // Takes the caller's serial, while the cancel frame and the late chunk use the id from
         // the request.
         proto.cancel(9);
         auto frames = sent();
         ASSERT_EQ(frames.size(), 1u);
         EXPECT_EQ(frames[0].type, FrameType::cancel);
         host(channel::encode(channel::Chunk{id, "late"}));  // already on its way
       }},
      {"connection lost",
       [this](std::uint32_t id) {
         file_answer(id, 10);
         host(channel::encode(channel::Chunk{id, "abc"}));
         // This closes the session for good, so this case has to stay the last one.
         proto.lose("lost");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sent();  // the cancel frames of the case before
    // Without the reset the result of the case before would satisfy the check that this fetch has
    // ended.
    result.reset();
    c.run(start_fetch());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->answered);
    expect_untouched();
  }
}

TEST_F(Fetch, FileAnswerWithoutALocalTargetIsCancelledAndWritesNothing) {
  std::optional<CallResult> r;
  // Sent as a plain call, so the protocol was given no local path to write to, although the
  // request's text asks for a file.
  proto.call(1, query("saf:getdoc G1 D1", "getdoc"), capture(r), now);
  std::uint32_t id = requests().at(0).id;
  file_answer(id, 4);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  // The host is told to stop, because nothing here can take the bytes it is about to send.
  EXPECT_EQ(frames[0].type, FrameType::cancel);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->answered);
  host(channel::encode(channel::Chunk{id, "data"}));
  host(channel::encode(channel::End{id, 4}));
  // The path in the host's answer must not serve as a target in place of the missing one; a
  // server-path file in the folder would fail this.
  expect_untouched();
}

// ---- stores -------------------------------------------------------------------------------

class Store : public Protocol {
 protected:
  void SetUp() override {
    Protocol::SetUp();
    // Two full chunks and 100 bytes more, so the upload takes three. The b is the first byte of
    // the second chunk, which makes a chunk sent twice or out of place show in the comparison.
    content = std::string(channel::kChunkSize * 2 + 100, 'a');
    content[channel::kChunkSize] = 'b';
    write_file(dir / "up.bin", content);
    log_in();
  }
  // Opens the file, hands it over to the protocol and returns the id of the request that announces
  // its size. No content has been sent at this point.
  std::uint32_t start_store() {
    auto upload = FileUpload::open(dir / "up.bin");
    EXPECT_TRUE(upload);
    Outgoing put = query("saf:putdoc G1 D1", "putdoc");
    put.kind = RequestMessage::Kind::put;
    put.data = (dir / "up.bin").string();
    proto.store(3, put, std::move(*upload), capture(result), now);
    auto r = requests();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r.at(0).upload_size, content.size());
    EXPECT_EQ(r.at(0).data, "");  // the local path stays here
    return r.at(0).id;
  }
  TempDir dir;
  std::string content;
  std::optional<CallResult> result;
};

TEST_F(Store, SendsTheFileInChunksOnlyAfterTheHostAsks) {
  std::uint32_t id = start_store();
  // The request is out, but the file has to wait until the host says that it is ready for it.
  EXPECT_TRUE(sent().empty());
  host(channel::encode(channel::UploadReady{id}));
  std::string received;
  std::vector<channel::Frame> frames;
  // One chunk per write, so the connection's pace sets the upload's.
  while (auto out = proto.next_output(now)) {
    auto decoded = decoder.feed(out->data(), out->size());
    ASSERT_TRUE(decoded);
    // A write may hold the last chunk together with the end frame, hence two.
    EXPECT_LE(decoded->size(), 2u);
    for (auto& f : *decoded) frames.push_back(std::move(f));
  }
  // Three chunks and the end frame.
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(frames[i].type, FrameType::chunk);
    auto chunk = channel::decode_chunk(frames[i].payload);
    EXPECT_LE(chunk->data.size(), channel::kChunkSize);
    received += chunk->data;
  }
  EXPECT_EQ(received, content);
  ASSERT_EQ(frames[3].type, FrameType::end);
  EXPECT_EQ(channel::decode_end(frames[3].payload)->total, content.size());
  EXPECT_EQ(progress.back(), std::to_string(content.size()) + "/" + std::to_string(content.size()));
  // Every byte is out, but the store has not succeeded until the host answers; it may still
  // refuse.
  EXPECT_FALSE(result);
  host(answer(id, AnswerMessage::Kind::ok, "putdoc", "OK"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->answered);
  EXPECT_EQ(result->text, "OK");
}

TEST_F(Store, CancelStopsTheUploadWithACancelFrame) {
  std::uint32_t id = start_store();
  host(channel::encode(channel::UploadReady{id}));
  // Takes the first write out, so the cancel hits an upload that is under way.
  ASSERT_TRUE(proto.next_output(now));
  proto.cancel(3);
  auto frames = sent();
  // The cancel frame has to be alone: further chunks or an end frame would let the host go on with
  // the upload.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameType::cancel);
  EXPECT_EQ(channel::decode_cancel(frames[0].payload)->id, id);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->answered);
  // The request is no longer pending here, so this late answer is dropped and the session stays
  // open.
  host(reject(id));  // the host's answer to the failed upload
  EXPECT_TRUE(proto.ready());
}

TEST_F(Store, RejectedBeforeTheUploadSendsNothing) {
  std::uint32_t id = start_store();
  host(reject(id));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->answered);
  // A ready frame that arrives after the rejection must not start the upload, because the caller
  // has already been told that the store failed.
  host(channel::encode(channel::UploadReady{id}));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace pw::clientlib
