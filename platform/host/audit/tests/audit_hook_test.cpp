// The rows the host writes as it answers: one for every change and every file transfer, none
// for other queries, each committed before its answer leaves, kept for the configured time.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "audit/audit_trail.h"
#include "bytes_upload.h"
#include "core/data_dir.h"
#include "core/host.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BytesUpload;

// Time stands still until a test advances it, so row times can be compared exactly and hours pass
// without waiting.
class SettableClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return now_; }
  void advance(std::chrono::system_clock::duration by) { now_ += by; }

 private:
  // 2026-12-25T11:46:12Z, the number the tests expect in the first rows.
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1798199172));
};

// A file that cannot be opened gives an empty string, so callers may name one that need not exist.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Each test gets a data directory of its own, named by process and test so that parallel runs do
// not meet. Opening the host is left to the tests, since some must write host.conf or older rows
// first.
class AuditedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("penwright-audited-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(init_data_dir(dir_));
  }
  // Sessions go before the host that opened them, and the directory goes last, when the host no
  // longer uses it.
  void TearDown() override {
    sessions_.clear();
    host_.reset();
    fs::remove_all(dir_);
  }

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void open() {
    auto host = Host::open({dir_, nullptr, clock_});
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
  }
  void add_users() {
    ASSERT_TRUE(host_->users().add("sysop", 1, {"SYSOP"}, std::nullopt));
    ASSERT_TRUE(host_->users().add("alice", 0, {}, std::nullopt));
    ASSERT_TRUE(host_->users().add("bob", 0, {}, std::nullopt));
  }

  // Serves one request; `on_answer` runs where the answer is handed on.
  Answer serve(const std::string& user, Request request,
               const std::function<void()>& on_answer = {}) {
    // A reference into the map: the user's first request fills the slot and later ones reuse the
    // session.
    auto& session = sessions_[user];
    if (!session) session = *host_->open_session(user);
    Answer result;
    bool answered = false;
    // The callback refers to locals of serve(), which is why the loop below runs until the answer
    // is there. `on_answer` comes first, so it sees the trail as it stands at that moment.
    host_->submit(session, std::move(request), [&](const Answer& a) {
      if (on_answer) on_answer();
      result = a;
      answered = true;
    });
    // Also ends when run_one() returns 0, so a request that is never answered fails the check
    // below instead of hanging the test.
    while (!answered && host_->loop().run_one() > 0) {
    }
    host_->loop().restart();
    EXPECT_TRUE(answered);
    return result;
  }
  Answer put(const std::string& user, const std::string& text, const std::string& data,
             const std::function<void()>& on_answer = {}) {
    return serve(user, {"KORVEX", RequestKind::put, "t", text, data, nullptr}, on_answer);
  }
  Answer query(const std::string& user, const std::string& text) {
    return serve(user, {"KORVEX", RequestKind::query, "t", text, {}, nullptr});
  }
  Answer store(const std::string& user, const std::string& text, const std::string& content,
               bool fails = false) {
    return serve(user, {"KORVEX",
                        RequestKind::put,
                        "t",
                        text,
                        {},
                        std::make_shared<BytesUpload>(content, fails, host_->loop())});
  }

  // Reads through a second connection while the host may still have the trail open, as the audit
  // command does.
  std::vector<AuditEntry> rows(const AuditFilter& filter = {}) {
    std::vector<AuditEntry> out;
    auto trail = AuditTrail::open_existing(audit_db_path(dir_));
    EXPECT_TRUE(trail) << trail.error().message;
    if (trail) {
      EXPECT_TRUE((*trail)->read(filter, [&](const AuditEntry& e) { out.push_back(e); }));
    }
    return out;
  }

  fs::path dir_;
  std::shared_ptr<SettableClock> clock_ = std::make_shared<SettableClock>();
  std::unique_ptr<Host> host_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// An empty field leaves two blanks side by side, as in "sysop sa:addgroup G1  ok 0".
std::string line(const AuditEntry& e) {
  return e.user + " " + e.request + " " + e.group + " " + e.document + " " + e.outcome + " " +
         std::to_string(e.bytes);
}

// Eleven requests leave nine rows: docinfo and doclist are queries that move no file. Refused
// requests and the broken store count as well.
TEST_F(AuditedHost, RecordsEveryChangeAndTransferButNoOtherQuery) {
  open();
  add_users();
  ASSERT_EQ(put("sysop", "sa:addgroup", "G1|Secret group title|alice\t").kind, Answer::Kind::ok);
  ASSERT_EQ(put("sysop", "sa:adddoc", "G1\tD1\tSecret title\tDesc\tkw\tC:\\DOCS\\D1.TXT").text,
            "OK");
  // The directory that C:\DOCS of the document's path stands for under the data directory.
  fs::create_directories(dir_ / "drives" / "C" / "DOCS");
  ASSERT_EQ(store("alice", "saf:putdoc G1 D1", "file-content-marker").text, "OK");
  // Sets the later rows apart in time; the download just below is the first of them, all[3].
  clock_->advance(61s);
  ASSERT_EQ(query("alice", "saf(f=\"local.txt\"):getdoc G1 D1").kind, Answer::Kind::file);
  ASSERT_EQ(query("alice", "sa:docinfo G1 D1").kind, Answer::Kind::reply);
  ASSERT_EQ(query("alice", "sa:doclist G1").kind, Answer::Kind::reply);
  EXPECT_EQ(put("bob", "sa:adddoc", "G1\tD2\tx\t\t\tC:\\D2").kind, Answer::Kind::reject);
  EXPECT_EQ(query("bob", "saf(f=\"x\"):getdoc G1 D1").kind, Answer::Kind::reject);
  EXPECT_EQ(store("alice", "saf:putdoc G1 D1", "0123456789", true).kind, Answer::Kind::reject);
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD1\tYES").text, "OK");
  EXPECT_EQ(put("sysop", "sa:delgrp", "G1").text, "OK");

  // Rows of the same second keep the order of the requests, since read() sorts by time and then by
  // row number. The bytes are 19 for "file-content-marker" and 5 for the store that broke off
  // within its ten.
  std::vector<std::string> want = {
      "sysop sa:addgroup G1  ok 0",      "sysop sa:adddoc G1 D1 ok 0",
      "alice saf:putdoc G1 D1 ok 19",    "alice saf:getdoc G1 D1 ok 19",
      "bob sa:adddoc G1 D2 rejected 0",  "bob saf:getdoc G1 D1 rejected 0",
      "alice saf:putdoc G1 D1 failed 5", "sysop sa:deldoc G1 D1 ok 0",
      "sysop sa:delgrp G1  ok 0",
  };
  auto all = rows();
  std::vector<std::string> got;
  for (const auto& e : all) got.push_back(line(e));
  EXPECT_EQ(got, want);
  ASSERT_EQ(all.size(), want.size());
  EXPECT_EQ(all[0].time, 1798199172);
  EXPECT_EQ(all[3].time, 1798199172 + 61);

  // Only what the rows show: no data block's texts, no file's contents.
  host_.reset();
  // The write-ahead log is searched too, as rows may stand there before they reach the main file.
  std::string bytes = read_all(audit_db_path(dir_)) + read_all(dir_ / "audit.db-wal");
  for (const char* secret : {"Secret title", "Secret group title", "file-content-marker", "DOCS"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

// The count is taken inside the answer's callback, where a row not yet committed would be
// invisible to the other connection.
TEST_F(AuditedHost, TheRowIsCommittedBeforeTheAnswerLeaves) {
  open();
  add_users();
  // Another connection, as another process would read the file, at the moment of the answer.
  auto committed_rows = [&] {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(audit_db_path(dir_).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM audit", -1, &s, nullptr);
    int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    // Finalized first, because sqlite3_close() refuses a connection that still has statements.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return count;
  };
  // -1 cannot be a row count, so a callback that never ran fails the checks.
  int seen_at_ok = -1, seen_at_reject = -1;
  put("sysop", "sa:addgroup", "G1|t|", [&] { seen_at_ok = committed_rows(); });
  // The refused request adds a row of its own, hence 2.
  put("bob", "sa:addgroup", "G2|t|", [&] { seen_at_reject = committed_rows(); });
  EXPECT_EQ(seen_at_ok, 1);
  EXPECT_EQ(seen_at_reject, 2);
}

// Two days are 172800 seconds. Of the ages written, 259200 and 172801 lie beyond that, while
// 172799 is inside by one second.
TEST_F(AuditedHost, RowsAreKeptForTheConfiguredDays) {
  {
    std::ofstream conf(dir_ / "host.conf", std::ios::app);
    conf << "audit days = 2\n";
  }
  {
    // The block closes this trail before the host opens the same file.
    auto trail = AuditTrail::open(audit_db_path(dir_));
    ASSERT_TRUE(trail);
    std::int64_t now = 1798199172;
    for (std::int64_t age : {3 * 86400, 2 * 86400 + 1, 2 * 86400 - 1, 3600})
      ASSERT_TRUE((*trail)->record(
          {now - age, "old", "sa:adddoc", "G", std::to_string(age), "ok", 0}, Durability::on_disk));
  }
  open();
  add_users();
  // Each older row carries its age as its document id, so the expected lists name the rows that
  // stay.
  auto documents = [&] {
    std::vector<std::string> out;
    for (const auto& e : rows()) out.push_back(e.document);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(documents(), (V{"172799", "3600"})) << "the older rows went when the host opened";

  // A host that keeps serving lets rows go as they grow old (looking once an hour).
  clock_->advance(1h);
  put("sysop", "sa:addgroup", "G1|t|");
  // After the hour the row aged 172799 has reached 176399 and is gone, while the one aged 3600 is
  // at 7200 and stays. The empty id is the new sa:addgroup row.
  EXPECT_EQ(documents(), (V{"3600", ""}));
}

TEST_F(AuditedHost, AKeepTimeThatIsNoNumberOfDaysStopsTheHost) {
  // Zero, a negative number, words, a number above the range and no value at all.
  for (const char* bad : {"0", "-3", "a week", "36501", ""}) {
    // Opened without append, so each round replaces the whole file and the other settings must be
    // written again. The temporary stream closes at the end of the statement, before the host
    // reads the file.
    std::ofstream(dir_ / "host.conf")
        << "modules = korvex\ndrive C = drives/C\naudit days = " << bad << "\n";
    auto host = Host::open({dir_, nullptr, clock_});
    ASSERT_FALSE(host) << bad;
    // The text is checked so that a host refusing to open for another reason does not pass.
    EXPECT_NE(host.error().message.find("\"audit days\" is a number of days"), std::string::npos)
        << host.error().message;
  }
}

}  // namespace
}  // namespace pw::host
