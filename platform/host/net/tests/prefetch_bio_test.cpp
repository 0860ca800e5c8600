// The prefetch BIO over a real socket pair: the loop's bytes come first, in whatever pieces
// OpenSSL asks for, then the socket's; an empty socket asks to be retried and counts as
// drained; the peer's close reads as the end only once the prefetched bytes are taken.
#include "net/prefetch_bio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pw::host::net {
namespace {

class PrefetchBioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    bio_ = prefetch_.make(BIO_new_socket(fds_[0], BIO_NOCLOSE));
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free_all(bio_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void prefetch(const std::string& bytes) {
    std::memcpy(prefetch_.space(), bytes.data(), bytes.size());
    prefetch_.filled(bytes.size());
  }
  void peer_sends(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // One read of at most `size`; "" with `failed` set when the BIO read nothing.
  std::string read(std::size_t size, bool* failed = nullptr) {
    std::string out(size, '\0');
    std::size_t done = 0;
    bool ok = BIO_read_ex(bio_, out.data(), size, &done) == 1;
    if (failed) *failed = !ok;
    out.resize(ok ? done : 0);
    return out;
  }

  int fds_[2] = {-1, -1};
  PrefetchBio prefetch_;
  BIO* bio_ = nullptr;
};

TEST_F(PrefetchBioTest, HandsOverThePrefetchInPiecesThenReadsTheSocket) {
  prefetch("abcdef");
  peer_sends("ghij");
  EXPECT_EQ(read(4), "abcd");
  EXPECT_FALSE(prefetch_.empty());
  EXPECT_EQ(read(100), "ef");  // never more than the prefetch in one read
  EXPECT_TRUE(prefetch_.empty());
  EXPECT_EQ(read(2), "gh");
  EXPECT_FALSE(prefetch_.drained());  // the socket gave all that was asked: maybe more
  EXPECT_EQ(read(100), "ij");
  EXPECT_TRUE(prefetch_.drained());
}

TEST_F(PrefetchBioTest, AnEmptySocketAsksForARetryAndCountsAsDrained) {
  bool failed = false;
  EXPECT_EQ(read(10, &failed), "");
  EXPECT_TRUE(failed);
  EXPECT_TRUE(BIO_should_retry(bio_));
  EXPECT_TRUE(BIO_should_read(bio_));
  EXPECT_TRUE(prefetch_.drained());
  prefetch(std::string(PrefetchBio::kBytes, 'x'));
  EXPECT_FALSE(prefetch_.drained());  // a full prefetch: the socket may hold more
  EXPECT_EQ(read(PrefetchBio::kBytes + 1).size(), PrefetchBio::kBytes);
  EXPECT_FALSE(BIO_should_retry(bio_));
}

TEST_F(PrefetchBioTest, ThePeersCloseIsTheEndOnlyOnceThePrefetchIsTaken) {
  prefetch("last");
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_FALSE(BIO_eof(bio_));
  EXPECT_EQ(BIO_pending(bio_), 4);
  EXPECT_EQ(read(10), "last");
  bool failed = false;
  EXPECT_EQ(read(10, &failed), "");
  EXPECT_TRUE(failed);
  EXPECT_FALSE(BIO_should_retry(bio_));
  EXPECT_TRUE(BIO_eof(bio_));
}

TEST_F(PrefetchBioTest, RefusesToHandTheSocketToKernelTls) {
  // The loop reads this socket itself: decryption in the kernel would garble what it reads.
  // 72 is the command with which OpenSSL turns kernel TLS on for a BIO (it keeps its name to
  // itself).
  constexpr int kSetKernelTls = 72;
  EXPECT_EQ(BIO_ctrl(bio_, kSetKernelTls, 0, nullptr), 0);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CTRL_GET_KTLS_RECV, 0, nullptr), 0);
  EXPECT_EQ(BIO_flush(bio_), 1);
}

}  // namespace
}  // namespace pw::host::net
