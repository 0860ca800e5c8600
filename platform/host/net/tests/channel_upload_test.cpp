// An upload's chunks written on their own thread: what the writer may break. A disk that
// fails while chunks still wait, a cancel with chunks waiting, a disk slower than the client
// (the upload reports itself full, and another upload goes on meanwhile).
#include "net/channel_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "failing_writes.h"
#include "penwright/testing/temp_dir.h"

namespace pw::host::net {
namespace {

namespace fs = std::filesystem;
using pw::host::testing::FailingWrites;
using pw::host::testing::HeldWrites;
using pw::testing::read_file;
using pw::testing::TempDir;
using pw::testing::write_file;

constexpr std::size_t kChunk = 256 * 1024;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// One upload into `folder`/FILE, which holds "old", driven on the test's own loop.
struct Upload {
  Upload(asio::io_context& loop, const fs::path& folder, std::uint64_t size)
      : target(folder / "FILE") {
    fs::create_directories(folder);
    write_file(target, "old");
    ChannelUpload::Events events;
    events.room = [this] { ++rooms; };
    upload = std::make_shared<ChannelUpload>(loop, size, std::chrono::seconds(30), events);
    receiver = *FileReceiver::create(target);
    upload->start(receiver, [this](bool ok) {
      outcome = ok;
      // What the host does with the file once the upload has ended.
      if (ok)
        committed = static_cast<bool>(receiver->commit());
      else
        receiver->abort();
    });
  }

  fs::path target;
  std::shared_ptr<ChannelUpload> upload;
  std::shared_ptr<FileReceiver> receiver;
  std::optional<bool> outcome;
  bool committed = false;
  int rooms = 0;
};

class ChannelUploadTest : public ::testing::Test {
 protected:
  // Runs the loop until `done` holds (or a generous while has passed).
  template <class Done>
  bool run_until(Done done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      loop.restart();  // a loop out of work stops, and the writer's calls come from outside
      loop.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Waits (off the loop) until the writer of the upload into `held` is stuck in a write.
  static bool wait_for_write(const HeldWrites& held) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held.waiting() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return held.waiting();
  }

  TempDir dir;
  asio::io_context loop;
};

TEST_F(ChannelUploadTest, AFullDiskWithChunksStillQueuedFailsTheUploadAndKeepsTheOldFile) {
  Upload u(loop, dir / "docs", 4 * kChunk);
  std::string chunk(kChunk, 'x');
  {
    HeldWrites held(dir / "docs");
    ASSERT_TRUE(u.upload->add(chunk));
    ASSERT_TRUE(wait_for_write(held));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(u.upload->add(chunk));  // queued behind it
    FailingWrites disk_full(dir / "docs");
    held.release();
    ASSERT_TRUE(run_until([&] { return u.outcome.has_value(); }));
  }
  EXPECT_FALSE(*u.outcome);
  EXPECT_TRUE(u.receiver->disk_full());
  EXPECT_EQ(read_file(u.target), "old");
  EXPECT_EQ(names_in(dir / "docs"), std::vector<std::string>{"FILE"});
  u.upload->end(4 * kChunk);  // too late: the end changes nothing
  EXPECT_FALSE(*u.outcome);
}

TEST_F(ChannelUploadTest, ACancelWithChunksQueuedLeavesTheOldFileAndNoPartFile) {
  Upload u(loop, dir / "docs", 8 * kChunk);
  std::string chunk(kChunk, 'x');
  HeldWrites held(dir / "docs");
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(u.upload->add(chunk));
  ASSERT_TRUE(wait_for_write(held));
  held.release();
  u.upload->cancel();  // the session went away
  ASSERT_TRUE(run_until([&] { return u.outcome.has_value(); }));
  EXPECT_FALSE(*u.outcome);
  EXPECT_EQ(read_file(u.target), "old");
  EXPECT_EQ(names_in(dir / "docs"), std::vector<std::string>{"FILE"});
}

TEST_F(ChannelUploadTest, ASlowDiskHoldsBackItsUploadAloneAndTheWholeFileArrives) {
  constexpr std::size_t kChunks = 2 * ChunkWriter::kHighWater / kChunk;
  Upload slow(loop, dir / "slow", kChunks * kChunk);
  Upload fast(loop, dir / "fast", 2 * kChunk);
  std::string expected;
  {
    HeldWrites held(dir / "slow");
    std::size_t sent = 0;
    while (!slow.upload->full() && sent < kChunks) {
      std::string chunk(kChunk, char('a' + sent % 26));
      ASSERT_TRUE(slow.upload->add(chunk));
      expected += chunk;
      ++sent;
    }
    EXPECT_TRUE(slow.upload->full()) << "the queue is bounded";
    EXPECT_LE(sent * kChunk, ChunkWriter::kHighWater + 2 * kChunk);

    // Meanwhile another upload, on another disk, is written and committed.
    ASSERT_TRUE(fast.upload->add(std::string(kChunk, 'f')));
    ASSERT_TRUE(fast.upload->add(std::string(kChunk, 'g')));
    fast.upload->end(2 * kChunk);
    ASSERT_TRUE(run_until([&] { return fast.outcome.has_value(); }));
    EXPECT_TRUE(*fast.outcome && fast.committed);
    EXPECT_EQ(read_file(fast.target), std::string(kChunk, 'f') + std::string(kChunk, 'g'));
    EXPECT_TRUE(slow.upload->full());
    EXPECT_EQ(slow.rooms, 0);

    held.release();
    ASSERT_TRUE(run_until([&] { return slow.rooms > 0; })) << "the upload has room again";
    EXPECT_FALSE(slow.upload->full());
    while (expected.size() < kChunks * kChunk) {
      std::string chunk(kChunk, char('a' + expected.size() / kChunk % 26));
      ASSERT_TRUE(slow.upload->add(chunk));
      expected += chunk;
    }
  }
  slow.upload->end(kChunks * kChunk);
  ASSERT_TRUE(run_until([&] { return slow.outcome.has_value(); }));
  EXPECT_TRUE(*slow.outcome && slow.committed);
  EXPECT_TRUE(read_file(slow.target) == expected) << "the chunks arrive whole and in order";
}

// Many uploads at once (many sessions, each with its transfers) do not make the host hold a
// thread and a queue for each: writers beyond the bound are written by the loop, whole.
TEST_F(ChannelUploadTest, WritersBeyondTheBoundHaveNoThreadAndTheLoopWritesTheirChunks) {
  std::vector<std::unique_ptr<Upload>> uploads;
  for (int i = 0; i <= ChunkWriter::kMaxThreads; ++i)
    uploads.push_back(std::make_unique<Upload>(loop, dir / std::to_string(i), 3));
  for (int i = 0; i < ChunkWriter::kMaxThreads; ++i) EXPECT_TRUE(uploads[i]->upload->threaded());
  Upload& last = *uploads.back();
  EXPECT_FALSE(last.upload->threaded());
  ASSERT_TRUE(last.upload->add("new"));
  last.upload->end(3);
  ASSERT_TRUE(run_until([&] { return last.outcome.has_value(); }));
  EXPECT_TRUE(*last.outcome && last.committed);
  EXPECT_EQ(read_file(last.target), "new");
  // Once one ends, its thread is free for the next upload.
  uploads.front()->upload->cancel();
  ASSERT_TRUE(run_until([&] { return uploads.front()->outcome.has_value(); }));
  Upload next(loop, dir / "next", 3);
  EXPECT_TRUE(next.upload->threaded());
}

}  // namespace
}  // namespace pw::host::net
