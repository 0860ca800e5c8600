// Requests against the real module and the host's own records: synchronous, asynchronous and
// listings.
#include <cstring>
#include <thread>

#include "live_fixture.h"
#include "penwright/channel/messages.h"

namespace pw::clientlib::testing {
namespace {

using namespace std::chrono_literals;

using Requests = LiveTest;

TEST_F(Requests, UserInformationRecord) {
  for (auto [user, admin] : {std::pair{"alice", 0}, std::pair{"sysop", 1}}) {
    auto library = connected(user);
    unsigned char record[305];
    // A filler other than zero shows which bytes the library really wrote, the zeros after the
    // record included.
    std::memset(record, 0xee, sizeof record);
    ASSERT_EQ(library->sreadpk("su:userinfo", sizeof record, record), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(record), user);
    // Bytes 303 and 304 form a 16-bit number, low byte first, whose lowest bit marks an
    // administrator. With 1 and 0 in them the value is 1, as expected for sysop.
    EXPECT_EQ((record[303] | record[304] << 8) & 1, admin) << user;
    // A short buffer takes what fits; a long one is zero-filled after the record.
    char longer[400];
    std::memset(longer, 0xee, sizeof longer);
    ASSERT_EQ(library->sreadpk("su:userinfo", sizeof longer, longer), 1);
    for (std::size_t i = 305; i < sizeof longer; ++i) ASSERT_EQ(longer[i], 0);
  }
}

TEST_F(Requests, SettingsRecordIsMissingUntilWritten) {
  // The record written below stays on the shared host, so a test that needs a user without one
  // should not pick carol.
  auto library = connected("carol");
  unsigned char record[122];
  std::memset(record, 0x55, sizeof record);
  EXPECT_EQ(library->sreadpk("saul:config", sizeof record, record), 0);
  EXPECT_EQ(record[0], 0x55);  // a failed read leaves the buffer alone
  unsigned char written[122];
  std::memset(written, ' ', sizeof written);
  // Copies the 11 letters without their terminating zero; the blanks set before pad the rest of
  // the field.
  std::memcpy(written, "NOTEPAD.EXE", 11);
  written[120] = 0xff;
  written[121] = 0xff;
  EXPECT_EQ(library->swrtdpkv("saul:config", sizeof written, written), "OK");
  ASSERT_EQ(library->sreadpk("saul:config", sizeof record, record), 1);
  EXPECT_EQ(std::memcmp(record, written, sizeof record), 0);
}

TEST_F(Requests, RememberedDirectory) {
  auto library = connected("alice");
  const std::string key = "(h=n)saul:GCSFDLG.I;DnlDoc";
  EXPECT_EQ(library->sreadpkv(key), "");
  // With -1 in place of a length, the text's terminating zero has to mark its end.
  EXPECT_EQ(library->swrtdpkv(key, -1, "C:\\MY DOCS"), "OK");
  EXPECT_EQ(library->sreadpkv(key), "C:\\MY DOCS");
  EXPECT_EQ(library->sreadpkv("(h=n)saul:GCSFDLG.I;UpdDoc"), "");
}

TEST_F(Requests, QueriesAndRejections) {
  auto library = connected("alice");
  std::string info = library->sreadpkv("sa:docinfo G1 D1");
  // rfind with position 0 can match only at the start, so this is a prefix test; the fields that
  // follow are left open.
  EXPECT_EQ(info.rfind("G1\tD1\tDoc 1\tdesc\tkeys\tC:\\DOCS\\D1.TXT\t", 0), 0u) << info;
  EXPECT_EQ(library->last_error(), "");
  EXPECT_EQ(library->sreadpkv("sa:docinfo G1 NOPE"), "");
  EXPECT_NE(library->last_error(), "");
  EXPECT_EQ(library->sreadpkv("su:whatever"), "");
  EXPECT_EQ(library->swrtdpkv("sa:addgroup", -1, "G9|Not allowed|"), "");  // no all-access key
  EXPECT_EQ(library->Connected(), 1);
}

TEST_F(Requests, AsynchronousReads) {
  auto library = connected("alice");
  RecordingSink sink;
  sink.attach(*library, 7);
  RequestHandle a = library->readpk("sa:docinfo G1 D2", 7);
  RequestHandle b = library->readpk("sa:docinfo G1 NOPE", 7);
  EXPECT_NE(a, -1);
  EXPECT_NE(b, -1);
  EXPECT_NE(a, b);
  // This returns after the first of the two answers, so the loop below goes on for the second and
  // gives up after five seconds without an event.
  ASSERT_TRUE(sink.pump_until(*library, kDynapakReceived));
  while (sink.seen.size() < 2 && library->wait_for_events(5s)) library->dispatch_events();
  ASSERT_EQ(sink.seen.size(), 2u);
  // The answers may come in either order. Sorted, the rejected one is first, because its text is
  // empty and its line is therefore a prefix of the other.
  std::sort(sink.seen.begin(), sink.seen.end());
  EXPECT_EQ(sink.seen[0], "Dynapak received|docinfo|");
  EXPECT_EQ(sink.seen[1].rfind("Dynapak received|docinfo|G1\tD2\tDoc 2\t", 0), 0u);
}

TEST_F(Requests, GroupListingShowsTheGroupsTheUserMayUse) {
  auto library = connected("alice");
  RecordingSink sink;
  sink.attach(*library, 1);
  library->rgtdpk("sa:grplst", "grplst", 9999, 1);
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  // alice is a member of G1 and G2, so G3 is missing. Each entry's packet name is the listing's
  // tag followed by the group's id.
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"Dynapak received|grplst G1|Group one|G1",
                                                 "Dynapak received|grplst G2|Group two|G2",
                                                 "No more dynapaks|grplst|"}));
  EXPECT_EQ(library->samepato("sa:grplst", "grplst G1"), 1);
  EXPECT_EQ(library->samepato("sa:doclist", "grplst G1"), 0);
}

TEST_F(Requests, DocumentListingGoesOnToTheEndOrToMostEntries) {
  auto library = connected("alice");
  RecordingSink sink;
  sink.attach(*library, 1);
  library->rgtdpk("sa:doclist G1", "doclist", 9999, 1);
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  // Five documents with files, NOFILE and the closing event make seven.
  ASSERT_EQ(sink.seen.size(), 7u);
  EXPECT_EQ(sink.seen[0], "Dynapak received|doclist G1 D1|Doc 1\tG1\tD1\tC:\\DOCS\\D1.TXT");
  EXPECT_EQ(sink.seen[5].rfind("Dynapak received|doclist G1 NOFILE|", 0), 0u);
  EXPECT_EQ(sink.seen[6], "No more dynapaks|doclist|");

  sink.seen.clear();
  library->rgtdpk("sa:doclist G1", "doclist", 2, 1);
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  // The limit counts entries and not the closing event: two documents and the end.
  EXPECT_EQ(sink.seen.size(), 3u);

  sink.seen.clear();
  library->rgtdpk("sa:doclist G3", "doclist", 9999, 1);  // not a member: nothing to list
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  EXPECT_EQ(sink.seen, std::vector<std::string>{"No more dynapaks|doclist|"});
}

TEST_F(Requests, AbandonedListingDeliversNothingMoreEvenWhatWasQueued) {
  auto library = connected("alice");
  RecordingSink sink;
  sink.attach(*library, 1);
  RequestHandle listing = library->rgtdpk("sa:doclist G1", "doclist", 9999, 1);
  ASSERT_TRUE(library->wait_for_events(10s));
  std::this_thread::sleep_for(300ms);  // let more entries queue up
  library->abodpk(listing);
  // wait_for_events has already seen an event queued, so a count of 0 shows that abodpk threw away
  // what was waiting.
  EXPECT_EQ(library->dispatch_events(), 0u);
  // Gives entries that were on their way when the listing was abandoned time to arrive; they must
  // not be queued either.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(library->dispatch_events(), 0u);
  EXPECT_TRUE(sink.seen.empty());
  // Abandoning changes nothing for the other requests.
  RequestHandle next = library->rgtdpk("sa:grplst", "grplst", 9999, 1);
  EXPECT_NE(next, listing);
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  // Two groups and the end; an entry left over from the abandoned listing would raise the count.
  EXPECT_EQ(sink.seen.size(), 3u);
  library->abodpk(-1);  // what the main window does when no listing is kept
}

// A program that takes no events holds the host to a window of entries; as it takes them, the
// rest follow, whole and in order.
TEST_F(Requests, AProgramThatTakesNoEventsHoldsTheListingBack) {
  auto library = connected("sysop");
  // The group stays on the shared host. Its one member is sysop, so alice's group listing in the
  // other test still has two entries.
  ASSERT_EQ(library->swrtdpkv("sa:addgroup", -1, "BIG|Big|sysop\t"), "OK");
  constexpr int kDocuments = channel::kMaxListingWindow + 100;  // more than the window
  // Pads the number to four digits, so 7 gives D0007 and the order of the names is the order of
  // the numbers, which the last loop relies on. It holds up to 9999; a fifth digit would make the
  // padding length wrap around.
  auto id = [](int i) {
    std::string digits = std::to_string(i);
    return "D" + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 1; i <= kDocuments; ++i)
    ASSERT_EQ(
        library->swrtdpkv("sa:adddoc", -1, ("BIG\t" + id(i) + "\tT\t\t\tC:\\DOCS\\X.TXT").c_str()),
        "OK");
  RecordingSink sink;
  sink.attach(*library, 1);
  library->rgtdpk("sa:doclist BIG", "doclist", 9999, 1);
  ASSERT_TRUE(library->wait_for_events(10s));
  std::this_thread::sleep_for(1s);  // time for all of them, were the host not held back
  // Takes what was queued during the pause. Without the window that could be every entry and the
  // end, which is more than the limit checked below.
  std::size_t first = library->dispatch_events();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, std::size_t{channel::kMaxListingWindow}) << "the window";
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  // Every document once, and the closing event.
  ASSERT_EQ(sink.seen.size(), kDocuments + 1u);
  for (int i = 1; i <= kDocuments; ++i)
    ASSERT_EQ(sink.seen[i - 1].rfind("Dynapak received|doclist BIG " + id(i) + "|", 0), 0u) << i;
}

TEST_F(Requests, UnrappEndsTheRunningRequests) {
  auto library = connected("alice");
  ASSERT_EQ(library->regapp("KORVEX", 1), 1);
  RecordingSink sink;
  sink.attach(*library, 1);
  library->rgtdpk("sa:doclist G1", "doclist", 9999, 1);
  library->readpk("sa:docinfo G1 D1", 1);
  ASSERT_TRUE(library->wait_for_events(10s));
  library->unrapp();
  // At least one event was waiting before unrapp, so 0 shows that the queue was emptied and not
  // merely that nothing had come yet.
  EXPECT_EQ(library->dispatch_events(), 0u);
  // Answered after everything asked for before it.
  EXPECT_NE(library->sreadpkv("sa:docinfo G1 D2"), "");
  EXPECT_EQ(library->dispatch_events(), 0u);
  EXPECT_TRUE(sink.seen.empty());
}

TEST_F(Requests, NothingWithoutAConnection) {
  auto library = make_library(settings());
  EXPECT_EQ(library->Connected(), 0);
  EXPECT_EQ(library->sreadpkv("sa:docinfo G1 D1"), "");
  EXPECT_EQ(library->last_error(), "Not connected to the host");
  // The same value that the asynchronous test above checks its handles against: no request was
  // started, and no event will follow.
  EXPECT_EQ(library->readpk("sa:docinfo G1 D1", 1), -1);
  char buffer[4];
  EXPECT_EQ(library->sreadpk("su:userinfo", sizeof buffer, buffer), 0);
}

}  // namespace
}  // namespace pw::clientlib::testing
