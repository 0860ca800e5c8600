// The frames of a fetched file as a connection takes them: read ahead on a reader thread,
// read as they are taken beyond the bound on reader threads, or as chunk heads and ranges for
// sendfile, the three give the same stream; a file that ends early gives a cancel frame.
#include "net/file_read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "penwright/channel/messages.h"
#include "penwright/testing/temp_dir.h"

namespace pw::host::net {
namespace {

using Sending = FileReadAhead::Sending;

class FileReadAheadTest : public ::testing::Test {
 protected:
  // A file of `size` bytes that differ from one to the next, and a reading of it.
  std::shared_ptr<FileReadAhead> open(std::size_t size, std::uint32_t id = 7) {
    auto path = dir_ / ("f" + std::to_string(files_++));
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    pw::testing::write_file(path, content);
    contents_.push_back(content);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return std::make_shared<FileReadAhead>(id, fd, size);
  }

  // What a connection would write: every frame, with the ranges sent from the file, up to the
  // last frame.
  static std::string take_all(FileReadAhead& file) {
    std::string stream;
    for (;;) {
      auto frame = file.next();
      if (!frame) {
        std::this_thread::yield();  // the reader thread is behind
        continue;
      }
      stream += frame->bytes;
      if (frame->size > 0) {
        std::string data(frame->size, '\0');
        auto read = file.with_descriptor([&](int fd) {
          return long(::pread(fd, data.data(), data.size(), off_t(frame->offset)));
        });
        EXPECT_EQ(read, long(frame->size));
        stream += data;
      }
      if (frame->last) return stream;
    }
  }

  static std::string expected(const std::string& content, std::uint32_t id = 7) {
    std::string stream;
    for (std::size_t at = 0; at < content.size(); at += channel::kChunkSize)
      stream += channel::encode(channel::Chunk{id, content.substr(at, channel::kChunkSize)});
    return stream + channel::encode(channel::End{id, content.size()});
  }

  pw::testing::TempDir dir_;
  int files_ = 0;
  std::vector<std::string> contents_;
};

TEST_F(FileReadAheadTest, EveryWayOfSendingGivesTheSameFrames) {
  const std::size_t size = 3 * channel::kChunkSize + 5;
  auto ahead = open(size);
  ahead->start([] {});
  EXPECT_TRUE(ahead->threaded());
  EXPECT_EQ(take_all(*ahead), expected(contents_[0]));

  auto by_sendfile = open(size);
  by_sendfile->start([] {}, Sending::sendfile);
  EXPECT_FALSE(by_sendfile->threaded());
  EXPECT_EQ(take_all(*by_sendfile), expected(contents_[1]));

  // Files larger than the read-ahead hold every reader thread; the next is read as taken.
  std::vector<std::shared_ptr<FileReadAhead>> holding;
  for (int i = 0; i < FileReadAhead::kMaxThreads; ++i) {
    holding.push_back(open(FileReadAhead::kReadAhead + channel::kChunkSize));
    holding.back()->start([] {});
    EXPECT_TRUE(holding.back()->threaded()) << i;
  }
  auto beyond = open(size);
  beyond->start([] {});
  EXPECT_FALSE(beyond->threaded());
  EXPECT_EQ(take_all(*beyond), expected(contents_.back()));
  for (auto& file : holding) file->cancel();

  auto empty = open(0);
  empty->start([] {});
  EXPECT_EQ(take_all(*empty), channel::encode(channel::End{7, 0}));
}

TEST_F(FileReadAheadTest, AFileThatEndsEarlyEndsWithACancel) {
  for (Sending sending : {Sending::read_ahead, Sending::sendfile}) {
    auto file = open(2 * channel::kChunkSize);
    std::filesystem::resize_file(dir_ / ("f" + std::to_string(files_ - 1)), 100);
    file->start([] {}, sending);
    auto first = file->next();
    while (!first) first = file->next();
    if (sending == Sending::sendfile) file->stopped_short();  // as sendfile found it
    std::string stream = first->bytes;
    if (!first->last) stream += take_all(*file);
    std::string cancel = channel::encode(channel::Cancel{7});
    ASSERT_GE(stream.size(), cancel.size());
    EXPECT_EQ(stream.substr(stream.size() - cancel.size()), cancel);
    EXPECT_FALSE(file->with_descriptor([](int) { return 0L; })) << "the file is closed";
  }
}

TEST_F(FileReadAheadTest, ACancelStopsTheReadingAndClosesTheFile) {
  for (Sending sending : {Sending::read_ahead, Sending::sendfile}) {
    auto file = open(FileReadAhead::kReadAhead * 2);
    file->start([] {}, sending);
    file->cancel();
    EXPECT_TRUE(file->cancelled());
    EXPECT_FALSE(file->next());
    EXPECT_FALSE(file->with_descriptor([](int) { return 0L; }));
  }
}

}  // namespace
}  // namespace pw::host::net
