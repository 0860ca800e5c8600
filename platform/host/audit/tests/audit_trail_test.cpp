// The audit trail's database, the ids it takes from request words, and its time texts.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <vector>

#include "audit/audit_time.h"
#include "audit/audit_trail.h"
#include "audit/request_ids.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// Each test works on a directory of its own. Trails are locals of the test body, so they are
// closed before TearDown() removes the files.
class TrailFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("penwright-audit-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only names the file; nothing is made there until a test opens it.
  fs::path path() const { return dir_ / "audit.db"; }

  // Collects what read() hands out. A failed read is reported here, and the rows that came before
  // it are still returned.
  static std::vector<AuditEntry> rows(const AuditTrail& trail, const AuditFilter& filter = {}) {
    std::vector<AuditEntry> out;
    auto read = trail.read(filter, [&](const AuditEntry& e) { out.push_back(e); });
    EXPECT_TRUE(read) << read.error().message;
    return out;
  }

  fs::path dir_;
};

// A row with a fixed request and outcome, for tests that care only about time, user and ids.
AuditEntry entry(std::int64_t time, std::string user, std::string group, std::string document) {
  return {time, std::move(user), "sa:upddoc", std::move(group), std::move(document), "ok", 0};
}

// The later time is recorded first, so reading in insertion order would put alice's row ahead of
// bob's.
TEST_F(TrailFile, KeepsEveryFieldAndReadsOldestFirst) {
  auto trail = AuditTrail::open(path());
  ASSERT_TRUE(trail) << trail.error().message;
  // The byte count does not fit in 32 bits, so a narrowing anywhere on its way would show.
  AuditEntry store{200, "alice", "saf:putdoc", "G1", "D1", "failed", 12345678901};
  ASSERT_TRUE((*trail)->record(store, Durability::on_disk));
  ASSERT_TRUE((*trail)->record(entry(100, "bob", "G2", ""), Durability::written));
  auto all = rows(**trail);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].user, "bob");
  const AuditEntry& got = all[1];
  EXPECT_EQ(got.time, 200);
  EXPECT_EQ(got.request, "saf:putdoc");
  EXPECT_EQ(got.group, "G1");
  EXPECT_EQ(got.document, "D1");
  EXPECT_EQ(got.outcome, "failed");
  EXPECT_EQ(got.bytes, 12345678901u);

  // Reopened, as "penwright-host audit" reads it.
  trail->reset();
  // The first connection is closed by now, so both rows must come from the file.
  auto again = AuditTrail::open_existing(path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(rows(**again).size(), 2u);
}

TEST_F(TrailFile, FiltersCombineAndIgnoreLetterCase) {
  auto trail = AuditTrail::open(path());
  ASSERT_TRUE(trail);
  // Times serve as row names below. "Bob" is stored with a capital and looked for as "bob", and
  // alice the other way round.
  for (auto e : {entry(10, "alice", "G1", "D1"), entry(20, "Bob", "G1", "D1"),
                 entry(30, "alice", "G1", "D2"), entry(40, "alice", "G2", "D1")})
    ASSERT_TRUE((*trail)->record(e, Durability::written));
  auto times = [&](const AuditFilter& f) {
    std::vector<std::int64_t> out;
    for (const auto& e : rows(**trail, f)) out.push_back(e.time);
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(times({}), (V{10, 20, 30, 40}));
  // The bound is inclusive: the row at 20 itself is returned.
  EXPECT_EQ(times({.since = 20}), (V{20, 30, 40}));
  EXPECT_EQ(times({.user = "ALICE"}), (V{10, 30, 40}));
  EXPECT_EQ(times({.user = "bob"}), (V{20}));
  EXPECT_EQ(times({.group = "g1", .document = "d1"}), (V{10, 20}));
  // Without `since` the row at 10 would match; the bound of 15 rules it out, which shows that
  // filters are joined with AND.
  EXPECT_EQ(times({.since = 15, .user = "alice", .group = "G1", .document = "D1"}), V{});
  EXPECT_EQ(times({.user = "nobody"}), V{});
}

// Of the rows at 100 to 500, three lie before 400. The first call takes 100 and 200, up to its
// limit, and the second takes 300. The row at 400 stays, as the bound is exclusive.
TEST_F(TrailFile, PruneRemovesOnlyOlderRowsInBatches) {
  auto trail = AuditTrail::open(path());
  ASSERT_TRUE(trail);
  for (int t = 1; t <= 5; ++t)
    ASSERT_TRUE((*trail)->record(entry(t * 100, "u", "G", "D"), Durability::written));
  auto first = (*trail)->prune(400, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 2u);
  auto second = (*trail)->prune(400, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  auto left = rows(**trail);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].time, 400);
}

// Covers a missing file and a database that belongs to something else.
TEST_F(TrailFile, RefusesWhatIsNoTrail) {
  EXPECT_FALSE(AuditTrail::open_existing(path())) << "a missing trail is not made to read it";
  EXPECT_FALSE(fs::exists(path()));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  // The table matters: open() would take a database with no schema entries for a new one and make
  // a trail of it.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto opened = AuditTrail::open(path());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("is not a host audit trail"), std::string::npos);
}

// Words in the text win over the data block, as the "ignored" case shows. A first field that ends
// at "|" gives no document id, so the TAB after "bob" in the sa:addgroup case is not taken for
// one.
TEST(RequestIds, FromWordsOrTheDataBlock) {
  struct Case {
    const char* text;
    std::string data;
    RequestIds want;
  };
  // 50 bytes, to be cut to the 32 of kMaxIdBytes.
  const std::string long_id(50, 'x');
  const Case cases[] = {
      {"saf:getdoc G1 D1", "", {"saf:getdoc", "G1", "D1"}},
      {"saf:putdoc G1 D1", "ignored\tdata", {"saf:putdoc", "G1", "D1"}},
      {"saf:getdoc G1", "", {"saf:getdoc", "G1", ""}},
      {"sa:adddoc", "G1\tD1\tTitle\tDesc\tkw\tC:\\X", {"sa:adddoc", "G1", "D1"}},
      {"sa:deldoc", "G1\tD1\tYES", {"sa:deldoc", "G1", "D1"}},
      {"sa:addgroup", "G1|A title|alice\tbob\t", {"sa:addgroup", "G1", ""}},
      {"sa:delgrp", "G1", {"sa:delgrp", "G1", ""}},
      {"sa:adddoc", "", {"sa:adddoc", "", ""}},
      {"saf:putdoc  D1", "", {"saf:putdoc", "", "D1"}},  // the module reads an empty group id
      {"sa:delgrp", long_id, {"sa:delgrp", std::string(kMaxIdBytes, 'x'), ""}},
      {"sa:adddoc", "G\x01\n1\tD\x7f", {"sa:adddoc", "G??1", "D?"}},
      {"", "", {"", "", ""}},
  };
  for (const auto& c : cases) {
    RequestIds got = request_ids(c.text, c.data);
    EXPECT_EQ(got.word, c.want.word) << c.text;
    EXPECT_EQ(got.group, c.want.group) << c.text << " / " << c.data;
    EXPECT_EQ(got.document, c.want.document) << c.text << " / " << c.data;
  }
}

// The times build on each other: midnight is 1798156800, 11:46 adds 42360 seconds and the last
// field 12 more. February 29 is accepted in 2024 and refused in 2023, which is no leap year.
TEST(AuditTime, ReadsAndWritesUtc) {
  EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_text(1798199172), "2026-12-25T11:46:12Z");
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"2026-12-25", 1798156800},
      {"2026-12-25T11:46", 1798199160},
      {"2026-12-25T11:46:12", 1798199172},
      {"2026-12-25 11:46:12Z", 1798199172},
      {"2024-02-29", 1709164800},
      {"2023-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-25T24:00", std::nullopt},
      {"2026-12-25T11", std::nullopt},
      {"26-12-25", std::nullopt},
      {"2026/12/25", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals covers both outcomes: a refused text equals only nullopt, never a time of
  // 0.
  for (const auto& c : cases) EXPECT_EQ(parse_utc(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pw::host
