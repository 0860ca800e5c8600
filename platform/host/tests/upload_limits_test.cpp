// Stores the host refuses for want of room: a file larger than the host takes, refused before
// anything is written, and a disk that fills while the file arrives. Either way the old file
// stays, and the rejection says why.
#include <gtest/gtest.h>

#include <fstream>

#include "failing_writes.h"
#include "test_host.h"

namespace pw::host::testing {
namespace {

// Each test starts with a host that has one group, G1, with alice in it, and one document, D1,
// whose file on the host's drive holds "old". The tests then store over that file and read it back
// from disk to see whether it changed.
class UploadLimitsTest : public ::testing::Test {
 protected:
  // The settings text goes at the end of host.conf, so it must be whole lines; the default adds
  // nothing.
  explicit UploadLimitsTest(const std::string& settings = {})
      : host([&](const std::filesystem::path& dir) {
          std::ofstream(dir / "host.conf", std::ios::app) << settings;
        }) {
    host.add_sysop("sysop");
    host.add_user("alice");
    EXPECT_EQ(host.put("sysop", "sa:addgroup", "G1|One|alice\t").kind, Answer::Kind::ok);
    EXPECT_EQ(host.put("sysop", "sa:adddoc", "G1\tD1\tFirst\t\t\tC:\\DOCS\\D1.TXT").kind,
              Answer::Kind::ok);
    std::filesystem::create_directories(docs());
    // Written straight to the drive and not through a store, so "old" is there before the first
    // store under test.
    write_file(docs() / "D1.TXT", "old");
  }
  std::filesystem::path docs() { return host.drive_c() / "DOCS"; }

  TestHost host;
};

class SmallStoresOnly : public UploadLimitsTest {
 protected:
  SmallStoresOnly() : UploadLimitsTest("max store bytes = 10\n") {}
};

TEST_F(SmallStoresOnly, AFileLargerThanTheSettingIsRefusedBeforeItIsWritten) {
  // The limit is 10: "eleven byte" has 11 bytes and is refused, while "ten bytes!" below has
  // exactly 10 and passes, so the limit itself is allowed.
  Answer refused = host.store("alice", "saf:putdoc G1 D1", "eleven byte");
  EXPECT_EQ(refused.kind, Answer::Kind::reject);
  EXPECT_EQ(refused.text, "The host takes files of at most 10 bytes; the file has 11 bytes");
  EXPECT_EQ(read_file(docs() / "D1.TXT"), "old");
  EXPECT_EQ(host.store("alice", "saf:putdoc G1 D1", "ten bytes!").kind, Answer::Kind::ok);
  EXPECT_EQ(read_file(docs() / "D1.TXT"), "ten bytes!");
}

TEST_F(UploadLimitsTest, ADiskThatFillsDuringTheStoreIsNamedInTheRejection) {
  {
    // The failure lasts only for this block; the stores after it run without it.
    FailingWrites disk_full(docs());
    Answer refused = host.store("alice", "saf:putdoc G1 D1", "new content");
    EXPECT_EQ(refused.kind, Answer::Kind::reject);
    EXPECT_EQ(refused.text, "The host's disk is full: the file was not stored");
  }
  EXPECT_EQ(read_file(docs() / "D1.TXT"), "old");
  Answer failed = host.store("alice", "saf:putdoc G1 D1", "new content", true);
  EXPECT_EQ(failed.kind, Answer::Kind::reject);
  EXPECT_EQ(failed.text, "") << "another failure is no full disk";
  // The same store now succeeds, so neither failure before it left anything behind that blocks the
  // document.
  EXPECT_EQ(host.store("alice", "saf:putdoc G1 D1", "new content").kind, Answer::Kind::ok);
  EXPECT_EQ(read_file(docs() / "D1.TXT"), "new content");
}

}  // namespace
}  // namespace pw::host::testing
