// The requests the host answers itself, against a real user store.
#include "net/host_requests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace pw::host::net {
namespace {

namespace fs = std::filesystem;
using channel::RequestMessage;

// Each test gets its own store in a new temporary folder, with alice as its one user. The limits
// are passed on at every request, so a test can tighten them by assigning to the member first.
class HostRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "host_requests_test.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    users = UserStore::create(dir_ / "host.db").value();
    ASSERT_TRUE(users->add("alice", 0, {}, std::nullopt));
  }
  void TearDown() override {
    // The store is released before its folder is deleted from under it.
    users.reset();
    fs::remove_all(dir_);
  }

  // Calls the answering function directly as alice, with no server or connection between. The app
  // is a parameter because saved settings are told apart by it.
  Answer ask(const std::string& text, const std::string& data = {},
             RequestMessage::Kind kind = RequestMessage::Kind::query,
             const std::string& app = "KORVEX") {
    return answer_host_request(*users, limits, "alice",
                               RequestMessage{1, kind, app, "tag", text, data, {}});
  }
  Answer put(const std::string& text, const std::string& data, const std::string& app = "KORVEX") {
    return ask(text, data, RequestMessage::Kind::put, app);
  }

  fs::path dir_;
  std::unique_ptr<UserStore> users;
  RecordLimits limits;
};

// The colon is required ("saul" alone fails), letter case is ignored, and the prefix must open the
// text apart from a list in parentheses, which may stand before or after the name.
TEST(IsHostRequest, TakesTheSuAndSaulPrefixesAlsoBehindAnOptionList) {
  for (const char* text :
       {"su:userinfo", "saul:config", "(h=n)saul:GCSFDLG.I;K", "SAUL:config", "su(x=1):userinfo"})
    EXPECT_TRUE(is_host_request(text)) << text;
  for (const char* text :
       {"sa:grplst", "saf:getdoc G D", "saul", "sul:config", "", "x su:userinfo"})
    EXPECT_FALSE(is_host_request(text)) << text;
}

TEST_F(HostRequestsTest, SettingsAreKeptPerProgramAndExactlyAsSent) {
  // The length is given because the plain constructor would stop at the first zero byte and keep 8
  // of the 12 bytes. The zeros and the 0xff byte show that the record is handled as raw bytes.
  std::string record("EDIT.EXE\0\0 \xff", 12);
  EXPECT_EQ(ask("saul:config").kind, Answer::Kind::reject);
  EXPECT_EQ(put("saul:config", record).text, "OK");
  Answer read = ask("saul:config");
  EXPECT_EQ(read.kind, Answer::Kind::reply);
  EXPECT_EQ(read.tag, "tag");
  EXPECT_EQ(read.text, record);
  // Same user and same text, but another program finds nothing stored.
  EXPECT_EQ(ask("saul:config", {}, RequestMessage::Kind::query, "OTHER").kind,
            Answer::Kind::reject);
  EXPECT_EQ(put("saul:config", std::string(kMaxSettingsRecord, 'x')).kind, Answer::Kind::ok);
  EXPECT_EQ(put("saul:config", std::string(kMaxSettingsRecord + 1, 'x')).kind,
            Answer::Kind::reject);
  // The limit itself is allowed, and the put one byte over it has left the earlier record in
  // place.
  EXPECT_EQ(ask("saul:config").text, std::string(kMaxSettingsRecord, 'x'));
}

TEST_F(HostRequestsTest, RememberedDirectoriesArePerKey) {
  EXPECT_EQ(put("(h=n)saul:GCSFDLG.I;DnlDoc", "C:\\A\\").text, "OK");
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;dnldoc").text, "C:\\A\\") << "keys ignore case";
  // A directory never stored gives a reply with empty text, unlike settings never stored, which
  // are rejected.
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;AppPath").kind, Answer::Kind::reply);
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;AppPath").text, "");
  EXPECT_EQ(put("(h=n)saul:GCSFDLG.I;K", std::string(kMaxRememberedDirectory, 'x')).text, "OK");
  EXPECT_EQ(put("(h=n)saul:GCSFDLG.I;K", std::string(kMaxRememberedDirectory + 1, 'x')).kind,
            Answer::Kind::reject);
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;").kind, Answer::Kind::reject) << "no key";
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;" + std::string(kMaxRememberKey + 1, 'k')).kind,
            Answer::Kind::reject);
}

// A user cannot make the host keep ever more: beyond so many records, or so many bytes in
// them together, a new one is rejected with the reason; one that replaces another counts with
// its new size only. Other users are not affected.
TEST_F(HostRequestsTest, RecordsKeptForAUserAreBoundedInNumberAndSize) {
  // Three records and 1500 bytes, small enough that a few puts reach either bound.
  limits = {3, 1500};
  ASSERT_TRUE(users->add("bob", 0, {}, std::nullopt));
  auto dir = [&](const char* key, std::size_t size) {
    return put(std::string("(h=n)saul:GCSFDLG.I;") + key, std::string(size, 'x'));
  };
  EXPECT_EQ(dir("A", 1000).kind, Answer::Kind::ok);
  EXPECT_EQ(dir("B", 400).kind, Answer::Kind::ok);
  // 1000 and 400 bytes are held, so 200 more would make 1600. With 50 instead the sum is 1450 and
  // the third record fits.
  Answer too_large = dir("C", 200);
  EXPECT_EQ(too_large.kind, Answer::Kind::reject);
  EXPECT_NE(too_large.text.find("at most 3 records of 1500 bytes"), std::string::npos)
      << too_large.text;
  EXPECT_EQ(dir("C", 50).kind, Answer::Kind::ok);
  // One more byte would still fit within 1500, so it is the number of records that refuses this
  // one and the settings after it.
  EXPECT_EQ(dir("D", 1).kind, Answer::Kind::reject) << "a fourth";
  EXPECT_EQ(put("saul:config", "x").kind, Answer::Kind::reject) << "settings count too";
  // Takes the place of B, so the count stays at three and the sum falls from 1450 to 1060 bytes.
  EXPECT_EQ(dir("b", 10).kind, Answer::Kind::ok) << "a replacement, of another letter case";
  EXPECT_EQ(dir("A", 1024).kind, Answer::Kind::ok);
  // A replacement is held to the byte bound as well: 1024 and 10 with 500 make 1534. The refused
  // put must not have removed the old 50 bytes.
  EXPECT_EQ(dir("C", 500).kind, Answer::Kind::reject);
  EXPECT_EQ(ask("(h=n)saul:GCSFDLG.I;C").text, std::string(50, 'x')) << "kept as it was";
  RequestMessage bobs{1, RequestMessage::Kind::put, "KORVEX", "t", "saul:config", "x", {}};
  // Alice has all three of her records in use, yet the same put succeeds for bob.
  EXPECT_EQ(answer_host_request(*users, limits, "bob", bobs).kind, Answer::Kind::ok);
}

TEST_F(HostRequestsTest, AnUploadOrAnUnknownCommandIsRejected) {
  // The same put as in the settings test except for its last field, set to 1 here, which is enough
  // to have it refused.
  RequestMessage store{1, RequestMessage::Kind::put, "KORVEX", "t", "saul:config", "x", 1};
  EXPECT_EQ(answer_host_request(*users, limits, "alice", store).kind, Answer::Kind::reject);
  // Each known command under the other's prefix, then an empty command, then a known name with a
  // letter added: the whole name has to match.
  for (const char* text : {"su:config", "saul:userinfo", "su:", "saul:configx"})
    EXPECT_EQ(ask(text).kind, Answer::Kind::reject) << text;
  // A user the store does not hold is refused.
  EXPECT_EQ(answer_host_request(*users, limits, "nobody",
                                RequestMessage{1, {}, "K", "t", "su:userinfo", {}, {}})
                .kind,
            Answer::Kind::reject);
}

}  // namespace
}  // namespace pw::host::net
