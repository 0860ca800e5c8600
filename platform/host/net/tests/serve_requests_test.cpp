// Requests to a served host: those it answers itself, the module's, listings and fetches.
#include <chrono>
#include <future>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Kind = channel::AnswerMessage::Kind;
using channel::RequestMessage;

constexpr auto kPut = RequestMessage::Kind::put;

// The record has a fixed size of 305 bytes and is compared whole. The id starts at offset 0, the
// flag is the byte at 303, and every other byte must be zero. For "alice" that means bytes 0 to 4
// hold the id and the rest are zero; for "sysop" byte 303 is the value 1, not the digit '1'.
TEST_F(ServeTest, UserInformationRecordHoldsTheIdAndTheAdministratorFlag) {
  host.start();
  for (auto [user, password, admin] :
       {std::tuple{"alice", "alice-pw", 0}, std::tuple{"sysop", "sysop-pw", 1}}) {
    auto client = logged_in(user, password);
    auto answer = client->request("su:userinfo");
    ASSERT_EQ(answer.kind, Kind::reply);
    EXPECT_EQ(answer.tag, "t");
    ASSERT_EQ(answer.text.size(), 305u);
    std::string id(user);
    std::string expected(305, '\0');
    expected.replace(0, id.size(), id);
    expected[303] = static_cast<char>(admin);
    EXPECT_EQ(answer.text, expected) << user;
  }
}

TEST_F(ServeTest, SettingsRecordMustBeWrittenBeforeItIsRead) {
  host.start();
  auto client = logged_in();
  // With nothing stored the query is rejected, unlike a remembered directory, which answers with
  // an empty text.
  EXPECT_EQ(client->request("saul:config").kind, Kind::reject);
  std::string record(120, ' ');
  record.replace(0, 11, "NOTEPAD.EXE");
  // Two bytes that are not valid text in UTF-8 end the record, making it 122 bytes, so the read
  // below also shows that it comes back byte for byte.
  record += std::string("\xff\xff", 2);
  auto stored = client->request("saul:config", record, kPut);
  EXPECT_EQ(stored.kind, Kind::ok);
  EXPECT_EQ(stored.text, "OK");
  auto read = client->request("saul:config");
  EXPECT_EQ(read.kind, Kind::reply);
  EXPECT_EQ(read.text, record);
  // One byte more than 4096, a size that the flood test in the session tests stores successfully.
  EXPECT_EQ(client->request("saul:config", std::string(4097, 'x'), kPut).kind, Kind::reject);
  // Another user has a record of their own.
  EXPECT_EQ(logged_in("sysop", "sysop-pw")->request("saul:config").kind, Kind::reject);
}

TEST_F(ServeTest, RememberedDirectoryIsEmptyUntilStored) {
  host.start();
  auto client = logged_in();
  const std::string dnl = "(h=n)saul:GCSFDLG.I;DnlDoc";
  // A key never stored gives a normal reply with no text, so a client need not treat the first use
  // as an error.
  auto empty = client->request(dnl);
  EXPECT_EQ(empty.kind, Kind::reply);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(client->request(dnl, "C:\\WORK\\", kPut).text, "OK");
  EXPECT_EQ(client->request(dnl).text, "C:\\WORK\\");
  EXPECT_EQ(client->request("(h=n)saul:GCSFDLG.I;UpdDoc").text, "") << "another key";
  EXPECT_EQ(client->request(dnl, std::string(1025, 'x'), kPut).kind, Kind::reject);
}

TEST_F(ServeTest, OtherHostRequestsAreRejected) {
  host.start();
  auto client = logged_in();
  // In turn: an unknown su command, an unknown saul command, an argument where none is taken, and
  // a dialog request whose key is empty.
  for (const char* text : {"su:whoami", "saul:other", "SU:userinfo x", "saul:GCSFDLG.I;"})
    EXPECT_EQ(client->request(text).kind, Kind::reject) << text;
  // The user record can be queried but not put.
  EXPECT_EQ(client->request("su:userinfo", "x", kPut).kind, Kind::reject);
}

TEST_F(ServeTest, ModuleRequestsAndListingStepsAreAnswered) {
  host.start();
  auto client = logged_in();
  auto group = client->request("sa:getgrp G1");
  EXPECT_EQ(group.kind, Kind::reply);
  EXPECT_EQ(group.tag, "t");
  EXPECT_EQ(group.text, "G1|Group one|alice\t");
  // Each listing answer carries in its tag the request for the next step: "grplst G1" sent back
  // with the prefix gives the entry whose tag is "grplst G2", and asking on from there is rejected
  // because the list has ended.
  auto first = client->request("sa:grplst");
  EXPECT_EQ(first.tag, "grplst G1");
  EXPECT_EQ(first.text, "Group one|G1");
  EXPECT_EQ(client->request("sa:" + first.tag).tag, "grplst G2");
  EXPECT_EQ(client->request("sa:grplst G2").kind, Kind::reject);
  EXPECT_EQ(client->request("sa:addgroup", "G3|x|", kPut).kind, Kind::reject) << "not sysop";
  EXPECT_EQ(logged_in("sysop", "sysop-pw")->request("sa:addgroup", "G3|x|", kPut).text, "OK");
}

// While one session keeps asking, the host keeps its read transactions from request to
// request; a change that another process commits meanwhile is still seen by the next request.
TEST_F(ServeTest, AChangeFromAnotherProcessIsSeenByTheNextRequest) {
  host.start();
  auto client = logged_in();
  // Both titles fit the 12 characters kept: "First" with the tab after it is as long as "Second",
  // which is why only the first expected text ends in a tab.
  auto title = [&] { return client->request("sa:docinfo G1 D1").text.substr(0, 12); };
  ASSERT_EQ(title(), "G1\tD1\tFirst\t");
  auto change = std::async(std::launch::async, [&] {
    host.put("sysop", "sa:upddoc", "G1\tD1\tSecond\t\t\tC:\\DOCS\\D1.TXT");
  });
  // Asking without a pause keeps the session busy while the change commits. Either title is right
  // until then, but nothing in between.
  while (change.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::string seen = title();
    ASSERT_TRUE(seen == "G1\tD1\tFirst\t" || seen == "G1\tD1\tSecond") << seen;
  }
  // Rethrows whatever the other thread threw. The change is done by now, so the old title is no
  // longer accepted.
  change.get();
  EXPECT_EQ(title(), "G1\tD1\tSecond");
}

TEST_F(ServeTest, AFetchSendsTheWholeFileInChunks) {
  std::string content;
  // Ends just over 1000 bytes past two full chunks, hence the three chunks expected below. The
  // numbered lines make a lost, repeated or swapped chunk show.
  for (int i = 0; content.size() < 2 * channel::kChunkSize + 1000; ++i)
    content += "line " + std::to_string(i) + "\n";
  write_file(docs() / "D1.TXT", content);
  host.start();
  auto client = logged_in();
  // Client and host share one disk here, so a host that wrote to the path named in the request
  // would leave a file to be found.
  auto local = host.dir().parent_path() / "local.txt";
  auto answer = client->request("saf(f=\"" + local.string() + "\"):getdoc G1 D1");
  ASSERT_EQ(answer.kind, Kind::file);
  EXPECT_EQ(answer.text, "C:\\DOCS\\D1.TXT");
  EXPECT_EQ(answer.file_size, content.size());
  std::string received;
  int chunks = 0;
  // The file follows its answer as chunk frames closed by one end frame. Each carries the answer's
  // id, and the end repeats the byte count that the answer announced.
  for (;;) {
    auto frame = client->read();
    ASSERT_TRUE(frame);
    if (frame->type == FrameType::end) {
      auto end = channel::decode_end(frame->payload);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->id, answer.id);
      EXPECT_EQ(end->total, content.size());
      break;
    }
    ASSERT_EQ(frame->type, FrameType::chunk);
    auto chunk = channel::decode_chunk(frame->payload);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->id, answer.id);
    received += chunk->data;
    ++chunks;
  }
  EXPECT_EQ(received, content);
  EXPECT_EQ(chunks, 3);
  EXPECT_FALSE(std::filesystem::exists(local)) << "the host writes no client path";
  EXPECT_EQ(client->request("saf(f=\"x\"):getdoc G1 NONE").kind, Kind::reject);
  // The module takes its command words in any letter case; so does the host the prefix.
  EXPECT_EQ(client->request("SAF(f=\"x\"):GETDOC G1 D1").kind, Kind::file);
}

}  // namespace
}  // namespace pw::host::net::testing
