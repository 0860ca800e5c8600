// Stores through a served host: the file replaced only by a complete upload, the old file
// untouched and no temporary file left by every way an upload can fail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Kind = channel::AnswerMessage::Kind;
using channel::RequestMessage;

// The request, its chunks, and its end or cancel all carry this id, and the host's frames about
// the store must repeat it.
constexpr std::uint32_t kStoreId = 7;
const std::string kNew = "new content!";

// Announces a store of `size` bytes, with no data in the request itself, and waits for the host's
// go-ahead before returning. Chunks may follow only after that. A failed ASSERT here leaves just
// this helper, so the calling test runs on.
void start_store(TestClient& client, std::uint64_t size) {
  client.send(channel::encode(RequestMessage{
      kStoreId, RequestMessage::Kind::put, "KORVEX", "t", "saf:putdoc G1 D1", {}, size}));
  auto ready = channel::decode_upload_ready(client.expect(FrameType::upload_ready));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->id, kStoreId);
}

void send_chunk(TestClient& client, const std::string& data) {
  client.send(channel::encode(channel::Chunk{kStoreId, data}));
}

// The total is passed in rather than counted, so that a test can claim one that does not match
// what it sent.
void send_end(TestClient& client, std::uint64_t total) {
  client.send(channel::encode(channel::End{kStoreId, total}));
}

// The store's answer; the frames before it go to `seen`.
channel::AnswerMessage store_answer(TestClient& client, std::vector<FrameType>& seen) {
  for (;;) {
    auto frame = client.read();
    // No frame came, so the caller gets a default message to compare.
    if (!frame) return {};
    if (frame->type != FrameType::answer) {
      seen.push_back(frame->type);
      continue;
    }
    auto answer = channel::decode_answer(frame->payload);
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->id, kStoreId);
    return answer ? *answer : channel::AnswerMessage{};
  }
}

// Waits until the folder holds only `name` (a temporary file may take a moment to go when
// the connection broke).
bool only_file_in(const std::filesystem::path& folder, const std::string& name) {
  // Up to 500 looks 20 ms apart, about ten seconds in all. The whole list of names is compared, so
  // a missing file fails just as an extra one does.
  for (int i = 0; i < 500; ++i) {
    if (names_in(folder) == std::vector<std::string>{name}) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ServeTest, ACompleteUploadReplacesTheFile) {
  host.start();
  auto client = logged_in();
  start_store(*client, kNew.size());
  // The 12 bytes go as 5 and 7, so the host has to join chunks in order.
  send_chunk(*client, kNew.substr(0, 5));
  send_chunk(*client, kNew.substr(5));
  send_end(*client, kNew.size());
  std::vector<FrameType> seen;
  auto answer = store_answer(*client, seen);
  EXPECT_EQ(answer.kind, Kind::ok);
  EXPECT_EQ(answer.text, "OK");
  // Read without waiting: the new content must be in place by the time the client sees the OK.
  EXPECT_EQ(read_file(docs() / "D1.TXT"), kNew);
  EXPECT_EQ(names_in(docs()), std::vector<std::string>{"D1.TXT"});
}

TEST_F(ServeTest, AFailedUploadLeavesTheOldFile) {
  // Shortens the host's wait for the next chunk, which the last case depends on: it sends 3 of 12
  // bytes and then goes quiet.
  host.start("upload=500");
  struct Case {
    const char* name;
    std::function<void(TestClient&)> send;
    // True where the host itself breaks off an upload that is still open, which it tells the
    // client with a cancel frame ahead of the reject. Where the client has already sent its end or
    // cancel, only the reject comes.
    bool host_cancels;
  } cases[] = {
      {"fewer bytes than announced",
       [](TestClient& c) {
         // 11 bytes and an end that says 11: the two agree with each other but not with the 12
         // announced.
         send_chunk(c, kNew.substr(1));
         send_end(c, kNew.size() - 1);
       },
       false},
      {"an end whose total differs",
       [](TestClient& c) {
         // All 12 bytes arrive, but the end claims 13.
         send_chunk(c, kNew);
         send_end(c, kNew.size() + 1);
       },
       false},
      {"more bytes than announced",
       [](TestClient& c) {
         // 13 bytes against 12 announced. The surplus is enough for the host to cancel, even
         // though the end's total matches what was sent.
         send_chunk(c, kNew + "!");
         send_end(c, kNew.size() + 1);
       },
       true},
      {"a cancel",
       [](TestClient& c) {
         send_chunk(c, kNew.substr(0, 3));
         c.send(channel::encode(channel::Cancel{kStoreId}));
       },
       false},
      {"no chunk in time", [](TestClient& c) { send_chunk(c, kNew.substr(0, 3)); }, true},
  };
  // Every case stores to the same document through a new session, so anything left by one case
  // would also show in the next.
  for (const auto& c : cases) {
    auto client = logged_in();
    start_store(*client, kNew.size());
    c.send(*client);
    std::vector<FrameType> seen;
    EXPECT_EQ(store_answer(*client, seen).kind, Kind::reject) << c.name;
    EXPECT_EQ(seen,
              c.host_cancels ? std::vector<FrameType>{FrameType::cancel} : std::vector<FrameType>{})
        << c.name;
    EXPECT_EQ(read_file(docs() / "D1.TXT"), kOldContent) << c.name;
    EXPECT_EQ(names_in(docs()), std::vector<std::string>{"D1.TXT"}) << c.name;
  }
}

// A store that announces more than the host's disk has room for is rejected at once, saying
// so, before the client sends any of it.
TEST_F(ServeTest, AStoreLargerThanTheDiskHasRoomForIsRefusedAtOnce) {
  host.start();
  auto client = logged_in();
  // Sent by hand because start_store expects a go-ahead, which must not come here. The size is the
  // largest a 64-bit count can hold, so no disk has room for it.
  client->send(channel::encode(RequestMessage{
      kStoreId, RequestMessage::Kind::put, "KORVEX", "t", "saf:putdoc G1 D1", {}, UINT64_MAX}));
  std::vector<FrameType> seen;
  auto answer = store_answer(*client, seen);
  EXPECT_EQ(answer.kind, Kind::reject);
  EXPECT_NE(answer.text.find("The host's disk has room for "), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("the file has 18446744073709551615 bytes"), std::string::npos);
  EXPECT_TRUE(seen.empty()) << "the host asked for the file";
  EXPECT_EQ(read_file(docs() / "D1.TXT"), kOldContent);
  EXPECT_EQ(names_in(docs()), std::vector<std::string>{"D1.TXT"});
  // The same session then stores a file that fits, under the same id: a refusal ends neither the
  // session nor its right to store.
  start_store(*client, kNew.size());
  send_chunk(*client, kNew);
  send_end(*client, kNew.size());
  EXPECT_EQ(store_answer(*client, seen).kind, Kind::ok);
}

TEST_F(ServeTest, ABrokenConnectionLeavesTheOldFile) {
  host.start();
  {
    // Leaving this block destroys the client with 4 of 12 bytes sent and neither an end nor a
    // cancel.
    auto client = logged_in();
    start_store(*client, kNew.size());
    send_chunk(*client, kNew.substr(0, 4));
  }
  // No answer marks the moment when the host has noticed the break, so the folder is polled.
  EXPECT_TRUE(only_file_in(docs(), "D1.TXT"));
  EXPECT_EQ(read_file(docs() / "D1.TXT"), kOldContent);
}

// A child process stores 200 MiB, tells the parent when half is sent and waits to be killed.
TEST_F(ServeTest, AClientKilledInALargeUploadLeavesTheOldFileAndTheHostServing) {
  host.start();
  constexpr std::uint64_t kSize = 200u << 20;
  int half_sent[2];
  ASSERT_EQ(pipe2(half_sent, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit or a signal, so it never runs the destructors of the
  // fixture it copied from the parent or goes on with the parent's checks.
  if (child == 0) {
    ::close(half_sent[0]);
    TestClient client(host.port());
    if (!client.login("alice", "alice-pw").ok) _exit(2);
    start_store(client, kSize);
    std::string chunk(channel::kChunkSize, 'x');
    for (std::uint64_t sent = 0; sent < kSize / 2; sent += chunk.size()) send_chunk(client, chunk);
    if (::write(half_sent[1], "h", 1) != 1) _exit(3);
    // Keeps the connection open and the upload unfinished until the kill.
    for (;;) pause();
  }
  ::close(half_sent[1]);
  // The parent has closed its own write end, so a child that dies early also wakes this poll; the
  // read then returns 0 instead of 1 and the test fails without hanging.
  pollfd ready{half_sent[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the child did not send half of the file";
  char byte = 0;
  EXPECT_EQ(::read(half_sent[0], &byte, 1), 1);
  ::close(half_sent[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit with status 2 or 3 would mean that the login or the write to the pipe failed, not that
  // the kill cut off an upload.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

  EXPECT_TRUE(only_file_in(docs(), "D1.TXT"));
  EXPECT_EQ(read_file(docs() / "D1.TXT"), kOldContent);
  EXPECT_EQ(logged_in()->request("sa:getgrp G1").kind, Kind::reply);
}

// The host stopping while a store's chunks are still being written: it stops cleanly, and
// the old file stays with nothing beside it.
TEST_F(ServeTest, AStopDuringALargeUploadLeavesTheOldFile) {
  host.start();
  constexpr std::uint64_t kSize = 64u << 20;
  auto client = logged_in();
  start_store(*client, kSize);
  std::string chunk(channel::kChunkSize, 'x');
  // 32 of the 64 MiB are sent without waiting for the host to write them, so the stop can arrive
  // with chunks still in hand.
  for (std::uint64_t sent = 0; sent < kSize / 2; sent += chunk.size()) send_chunk(*client, chunk);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
  // Checked at once rather than polled: with the host gone, nothing is left that would remove a
  // temporary file later.
  EXPECT_EQ(names_in(docs()), std::vector<std::string>{"D1.TXT"});
  EXPECT_EQ(read_file(docs() / "D1.TXT"), kOldContent);
}

}  // namespace
}  // namespace pw::host::net::testing
