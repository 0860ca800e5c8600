// Fetches of files larger than what the host reads ahead of the connection: whole and exact,
// cancelled or cut off by a closed session (the file's descriptor and its reader thread go),
// a file that shrinks while it is sent (a cancel frame, not an end), many at once beyond the
// bound on reader threads, and another session served meanwhile.
#include <dirent.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <thread>
#include <vector>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = channel::AnswerMessage::Kind;

// Far more than the host reads ahead of one connection (2 MiB) and than the loopback's socket
// buffers hold, so a client that stops reading finds the host mid-file.
constexpr std::size_t kBigFile = 32u << 20;

// Bytes that differ from chunk to chunk and within each, so a chunk lost, repeated or out of
// place shows.
std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : content) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return content;
}

struct Received {
  std::string data;
  FrameType last = FrameType::ping;  // end or cancel; ping when neither came
  std::uint64_t total = 0;           // the end frame's
};

// The chunks of `id` up to its end or cancel frame.
Received receive_file(TestClient& client, std::uint32_t id) {
  Received got;
  while (auto frame = client.read()) {
    if (frame->type == FrameType::chunk) {
      auto chunk = channel::decode_chunk(frame->payload);
      EXPECT_TRUE(chunk && chunk->id == id);
      if (chunk) got.data += chunk->data;
      continue;
    }
    got.last = frame->type;
    if (frame->type == FrameType::end) {
      auto end = channel::decode_end(frame->payload);
      EXPECT_TRUE(end && end->id == id);
      if (end) got.total = end->total;
    }
    break;
  }
  return got;
}

class FetchTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    host.put("sysop", "sa:adddoc", "G1\tBIG\tBig\t\t\tC:\\DOCS\\BIG.TXT");
    content_ = pattern(kBigFile);
    write_file(docs() / "BIG.TXT", content_);
  }

  // Starts the host and takes the baseline once a whole fetch has opened what a session
  // opens the first time (the record files).
  void start(const std::string& timeouts = {}) {
    host.start(timeouts);
    auto warm = logged_in();
    auto answer = warm->request("saf(f=\"x\"):getdoc G1 D1");
    ASSERT_EQ(answer.kind, Kind::file);
    EXPECT_EQ(receive_file(*warm, answer.id).data, kOldContent);
    warm.reset();
    ASSERT_TRUE(back_to_baseline(host.open_descriptors(), threads()));
    descriptors_ = host.open_descriptors();
    threads_ = threads();
  }

  // The host's threads now.
  std::size_t threads() {
    std::size_t count = 0;
    std::string folder = "/proc/" + std::to_string(host.pid()) + "/task";
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (auto* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
      ::closedir(dir);
    }
    return count;
  }

  bool back_to_baseline(std::size_t descriptors, std::size_t threads_then,
                        std::chrono::seconds within = 5s) {
    for (auto deadline = Clock::now() + within; Clock::now() < deadline;) {
      if (host.open_descriptors() <= descriptors && threads() <= threads_then) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << host.open_descriptors() << " descriptors and " << threads()
                  << " threads, against " << descriptors << " and " << threads_then;
    return false;
  }
  bool back_to_baseline() { return back_to_baseline(descriptors_, threads_); }

  // A fetch of BIG whose first chunks have come; the client reads nothing more meanwhile.
  channel::AnswerMessage fetch_started(TestClient& client) {
    auto answer = client.request("saf(f=\"x\"):getdoc G1 BIG");
    EXPECT_EQ(answer.kind, Kind::file);
    EXPECT_EQ(answer.file_size, kBigFile);
    client.expect(FrameType::chunk);
    client.pause_reading();
    return answer;
  }

  std::string content_;
  std::size_t descriptors_ = 0;
  std::size_t threads_ = 0;
};

// Whether the kernel can encrypt what a session sends ("tls" among its TCP upper layer
// protocols): the host then sends files by sendfile.
bool kernel_has_tls() {
  std::ifstream list("/proc/sys/net/ipv4/tcp_available_ulp");
  std::string name;
  while (list >> name)
    if (name == "tls") return true;
  return false;
}

TEST_F(FetchTest, AFileLargerThanTheReadAheadArrivesWholeAndExact) {
  start();
  EXPECT_NE(host.log().find(kernel_has_tls() ? "files are sent with kernel TLS"
                                             : "files are sent through OpenSSL, read ahead"),
            std::string::npos)
      << host.log();
  auto client = logged_in();
  auto answer = client->request("saf(f=\"x\"):getdoc G1 BIG");
  ASSERT_EQ(answer.kind, Kind::file);
  ASSERT_EQ(answer.file_size, kBigFile);
  auto got = receive_file(*client, answer.id);
  EXPECT_EQ(got.last, FrameType::end);
  EXPECT_EQ(got.total, kBigFile);
  EXPECT_TRUE(got.data == content_) << got.data.size() << " bytes";
  client.reset();
  EXPECT_TRUE(back_to_baseline());
}

// The client cancels, or goes away, in the middle: the reading stops, the descriptor is
// closed, and the session that cancelled is served on.
TEST_F(FetchTest, ACancelOrAClosedSessionMidFileFreesTheFileAndItsReader) {
  start();
  {
    auto client = logged_in();
    auto answer = fetch_started(*client);
    client->send(channel::encode(channel::Cancel{answer.id}));
    EXPECT_TRUE(back_to_baseline(descriptors_ + 1, threads_)) << "the session's socket stays";
    // What was on its way still comes, and nothing after the cancel but the answer asked for.
    client->send(channel::encode_frame(FrameType::ping, ""));
    std::optional<Frame> frame;
    while ((frame = client->read()) && frame->type == FrameType::chunk) {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(int(frame->type), int(FrameType::pong));
    auto again = client->request("saf(f=\"x\"):getdoc G1 D1");
    ASSERT_EQ(again.kind, Kind::file);
    EXPECT_EQ(receive_file(*client, again.id).data, kOldContent);
  }
  {
    auto client = logged_in();
    fetch_started(*client);
  }
  EXPECT_TRUE(back_to_baseline());
}

// A file on its way keeps a session that reads it open; one that stops reading is idle, and is
// closed at its idle deadline with its file and reader.
TEST_F(FetchTest, AClientThatStopsReadingAFileIsClosedWhenIdle) {
  start("idle=1500,close=500");
  auto client = logged_in();
  fetch_started(*client);
  auto began = Clock::now();
  EXPECT_TRUE(back_to_baseline(descriptors_, threads_, 10s));
  EXPECT_GE(Clock::now() - began, 1s);
  EXPECT_NE(host.log().find("no frame in time"), std::string::npos) << host.log();
}

TEST_F(FetchTest, AFileThatShrinksWhileItIsSentEndsWithACancel) {
  start();
  auto client = logged_in();
  auto answer = fetch_started(*client);
  std::filesystem::resize_file(docs() / "BIG.TXT", 1u << 20);
  auto got = receive_file(*client, answer.id);
  EXPECT_EQ(int(got.last), int(FrameType::cancel));
  EXPECT_LT(got.data.size() + channel::kChunkSize, kBigFile);
  // The first chunk was read by fetch_started.
  auto differs =
      std::mismatch(got.data.begin(), got.data.end(), content_.begin() + channel::kChunkSize).first;
  EXPECT_EQ(differs - got.data.begin(), std::ptrdiff_t(got.data.size()))
      << got.data.size() << " bytes came";
  EXPECT_NE(host.log().find("a file ended early while it was sent"), std::string::npos);
  EXPECT_TRUE(back_to_baseline(descriptors_ + 1, threads_));
}

// More sessions than there are reader threads fetch at once, each held mid-file: the threads
// stay within their bound, the fetches beyond it are read as they are sent, and all arrive.
// Meanwhile another session is answered.
TEST_F(FetchTest, FetchesBeyondTheReaderBoundAllCompleteAndOthersAreServed) {
  start();
  constexpr int kSessions = 20;  // beyond the 16 reader threads
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < kSessions; ++i) {
    // The host allows 16 connections from one address.
    clients.push_back(
        std::make_unique<TestClient>(host.port(), "127.0.0." + std::to_string(2 + i)));
    ASSERT_TRUE(clients.back()->login("alice", "alice-pw").ok);
    ids.push_back(fetch_started(*clients.back()).id);
  }
  EXPECT_LE(threads(), threads_ + 16);
  auto other = logged_in("sysop", "sysop-pw");
  for (int i = 0; i < 20; ++i) {
    auto answer = other->request("sa:docinfo G1 D1");
    EXPECT_EQ(answer.kind, Kind::reply);
  }
  for (int i = 0; i < kSessions; ++i) {
    auto got = receive_file(*clients[i], ids[i]);
    EXPECT_EQ(int(got.last), int(FrameType::end)) << i;
    // The first chunk was read by fetch_started.
    EXPECT_EQ(got.data.size() + channel::kChunkSize, kBigFile) << i;
    EXPECT_TRUE(got.data == content_.substr(channel::kChunkSize)) << i;
  }
  clients.clear();
  other.reset();
  EXPECT_TRUE(back_to_baseline());
}

}  // namespace
}  // namespace pw::host::net::testing
