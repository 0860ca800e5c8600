#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/lookup_cache.h"
#include "records/record_file.h"
#include "records/record_sql.h"

namespace pw::host {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The catalogue's document file: document id 9@0, group id 9@9, a title after them. Key 0 is
// the document id alone (repeats across groups), key 1 the group id then the document id.
constexpr std::size_t kDocLength = 400;
constexpr std::size_t kTitleOffset = 18;
constexpr std::size_t kTitleWidth = 60;
using DocRecord = std::array<unsigned char, kDocLength>;
using DocKey = std::array<char, 18>;

std::vector<KeyDefinition> document_keys() {
  return {KeyDefinition{{{0, 9}}, false}, KeyDefinition{{{9, 9}, {0, 9}}, true}};
}

void put(unsigned char* field, std::size_t width, std::string_view text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

DocRecord doc(std::string_view group, std::string_view id, std::string_view title) {
  DocRecord r{};
  put(r.data(), 9, id);
  put(r.data() + 9, 9, group);
  put(r.data() + kTitleOffset, kTitleWidth, title);
  return r;
}

DocKey doc_key(std::string_view group, std::string_view id) {
  DocKey k{};
  std::memcpy(k.data(), group.data(), std::min<std::size_t>(9, group.size()));
  std::memcpy(k.data() + 9, id.data(), std::min<std::size_t>(9, id.size()));
  return k;
}

std::string title_of(const DocRecord& r) {
  const char* t = reinterpret_cast<const char*>(r.data() + kTitleOffset);
  return std::string(t, strnlen(t, kTitleWidth));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "records_test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the file with plain SQLite, as a tool would, to see what is really stored.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(s, sqlite3_column_count(s) - 1);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DocumentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RecordFile::create(path_, kDocLength, document_keys());
    ASSERT_TRUE(made) << made.error().message;
    file_ = std::move(*made);
  }

  void reopen() {
    file_.reset();
    auto opened = RecordFile::open(path_, kDocLength);
    ASSERT_TRUE(opened) << opened.error().message;
    file_ = std::move(*opened);
  }

  void insert(const DocRecord& r) {
    auto done = file_->insert(r.data());
    ASSERT_TRUE(done) << done.error().message;
  }

  // The title of the record found, or nothing.
  std::optional<std::string> find(int key_number, Lookup how, const void* key) {
    DocRecord out;
    out.fill(0xAA);
    auto found = file_->find(key_number, how, key, out.data());
    EXPECT_TRUE(found) << found.error().message;
    if (!found || !*found) return std::nullopt;
    return title_of(out);
  }
  std::optional<std::string> find_doc(Lookup how, std::string_view group, std::string_view id) {
    DocKey key = doc_key(group, id);
    return find(1, how, key.data());
  }

  // Commits G1/A "first", then opens a second connection to the file, which stands for
  // another process writing to it while the host serves.
  std::unique_ptr<RecordFile> commit_first_and_connect_again() {
    insert(doc("G1", "A", "first"));
    EXPECT_TRUE(file_->commit());
    auto other = RecordFile::open(path_, kDocLength);
    EXPECT_TRUE(other) << other.error().message;
    return other ? std::move(*other) : nullptr;
  }

  TempDir dir_;
  fs::path path_ = dir_.path() / "KORVEX.DAT";
  std::unique_ptr<RecordFile> file_;
};

TEST_F(DocumentFile, RoundTripKeepsDefinitionsAndExactBytes) {
  DocRecord r = doc("G1", "A", "first");
  for (std::size_t i = 100; i < kDocLength; ++i) r[i] = static_cast<unsigned char>(i * 7);
  r[200] = 0;  // a zero inside the record is data, not an end
  r[kDocLength - 1] = 0xFF;
  insert(r);
  ASSERT_TRUE(file_->commit());
  reopen();

  EXPECT_EQ(file_->record_length(), kDocLength);
  EXPECT_EQ(file_->key_count(), 2u);
  EXPECT_EQ(file_->key_width(0), 9u);
  EXPECT_EQ(file_->key_width(1), 18u);
  EXPECT_EQ(file_->key_width(2), 0u);
  DocKey key = doc_key("G1", "A");
  DocRecord out{};
  auto found = file_->find(1, Lookup::equal, key.data(), out.data());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(out, r);
  EXPECT_EQ(RawDb(path_).column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(RecordFileFiles, CreateAndOpenRefuseTheWrongFile) {
  TempDir dir;
  const fs::path path = dir.path() / "KORVEX.DAT";
  ASSERT_TRUE(RecordFile::create(path, kDocLength, document_keys()));

  auto again = RecordFile::create(path, kDocLength, document_keys());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("exists"), std::string::npos) << again.error().message;

  auto missing = RecordFile::open(dir.path() / "NONE.DAT", kDocLength);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir.path() / "NONE.DAT"));

  auto longer = RecordFile::open(path, kDocLength + 1);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind, RecordError::Kind::format);
  EXPECT_NE(longer.error().message.find("400"), std::string::npos) << longer.error().message;

  std::ofstream(dir.path() / "TEXT.DAT") << "not a database, just text\n";
  {
    sqlite3* other = nullptr;
    sqlite3_open((dir.path() / "OTHER.DAT").c_str(), &other);
    sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  for (const char* name : {"TEXT.DAT", "OTHER.DAT"}) {
    auto wrong = RecordFile::open(dir.path() / name, kDocLength);
    ASSERT_FALSE(wrong) << name;
    EXPECT_EQ(wrong.error().kind, RecordError::Kind::format) << wrong.error().message;
  }

  const fs::path bad = dir.path() / "BAD.DAT";
  auto outside = RecordFile::create(bad, kDocLength, {KeyDefinition{{{395, 9}}, true}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, RecordError::Kind::bad_argument);
  EXPECT_FALSE(fs::exists(bad));
}

// The cache and map are SQLite's as it reports them for the file's own connection, on a new
// file and on one opened again; what one connection wrote through a mapped file another with
// no map reads, and the other way round.
TEST(RecordFileFiles, TheCacheAndMapSizesAreTaken) {
  TempDir dir;
  const fs::path path = dir.path() / "KORVEX.DAT";
  const RecordFileTuning small{1 << 20, 8 << 20};
  auto made = RecordFile::create(path, kDocLength, document_keys(), small);
  ASSERT_TRUE(made) << made.error().message;
  auto taken = (*made)->tuning();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->cache_bytes, small.cache_bytes);
  EXPECT_EQ(taken->map_bytes, small.map_bytes);

  auto unmapped = RecordFile::open(path, kDocLength, RecordFileTuning{64 << 10, 0});
  ASSERT_TRUE(unmapped);
  EXPECT_EQ((*unmapped)->tuning()->map_bytes, 0u);
  EXPECT_EQ((*unmapped)->tuning()->cache_bytes, 64u << 10);
  auto defaults = RecordFile::open(path, kDocLength);
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->tuning()->cache_bytes, RecordFileTuning{}.cache_bytes);
  EXPECT_EQ((*defaults)->tuning()->map_bytes, RecordFileTuning{}.map_bytes);

  DocRecord first = doc("G1", "A", "mapped");
  ASSERT_TRUE((*made)->insert(first.data()));
  ASSERT_TRUE((*made)->commit());
  DocRecord second = doc("G1", "B", "unmapped");
  ASSERT_TRUE((*unmapped)->insert(second.data()));
  ASSERT_TRUE((*unmapped)->commit());
  for (RecordFile* reader : {made->get(), unmapped->get(), defaults->get()}) {
    for (const char* id : {"A", "B"}) {
      const DocRecord& r = id[0] == 'A' ? first : second;
      DocRecord out{};
      DocKey key = doc_key("G1", id);
      auto found = reader->find(1, Lookup::equal, key.data(), out.data());
      ASSERT_TRUE(found && *found);
      EXPECT_EQ(out, r);
      reader->end_reads();
    }
  }
}

struct LookupCase {
  int key_number;
  Lookup how;
  std::string group;  // key 1's first part; unused for key 0
  std::string id;
  std::optional<std::string> title;
};

// Case-insensitive order puts "b" before "C"; byte order would not. Key 1 orders by group
// first, so "G10" comes between "G1" and "G2" whatever the document ids.
TEST_F(DocumentFile, LookupsFollowKeyOrderIgnoringCaseAndTerminatedBytes) {
  insert(doc("G10", "A", "G10 A"));
  insert(doc("G2", "B", "G2 B"));
  insert(doc("g1", "b", "g1 b"));
  insert(doc("G1", "A", "G1 A"));
  insert(doc("G1", "C", "G1 C"));
  insert(doc("ABCDEFGHI", "DOCUMENT1", "full width"));  // no terminator; the title follows
  insert(doc("G3\0junk"s, "X\0yyyy"s, "G3 X"));

  const LookupCase cases[] = {
      {1, Lookup::equal, "G1", "A", "G1 A"},
      {1, Lookup::equal, "g1", "a", "G1 A"},
      {1, Lookup::equal, "G1", "B", "g1 b"},
      {1, Lookup::equal, "G1", "D", std::nullopt},
      {1, Lookup::equal, "G1", "", std::nullopt},
      {1, Lookup::equal, "G3", "X", "G3 X"},
      {1, Lookup::equal, "G3\0zz"s, "x\0qq"s, "G3 X"},
      {1, Lookup::equal, "ABCDEFGHI", "DOCUMENT1", "full width"},
      {1, Lookup::equal, "ABCDEFGH", "DOCUMENT1", std::nullopt},
      {1, Lookup::greater, "", "", "full width"},
      {1, Lookup::greater, "G1", "", "G1 A"},
      {1, Lookup::greater, "G1", "A", "g1 b"},
      {1, Lookup::greater, "G1", "b", "G1 C"},
      {1, Lookup::greater, "G1", "C", "G10 A"},
      {1, Lookup::greater, "G2", "ZZZ", "G3 X"},
      {1, Lookup::greater, "G3", "X", std::nullopt},
      // Key 0 repeats: equal keys come in the order they were inserted.
      {0, Lookup::equal, "", "a", "G10 A"},
      {0, Lookup::greater, "", "A", "G2 B"},
      {0, Lookup::greater, "", "B", "G1 C"},
      {0, Lookup::equal, "", "document1", "full width"},
      {0, Lookup::greater, "", "X", std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_number) + (c.how == Lookup::equal ? " equal " : " greater ") +
                 c.group + "/" + c.id);
    if (c.key_number == 1) {
      EXPECT_EQ(find_doc(c.how, c.group, c.id), c.title);
    } else {
      std::array<char, 9> key{};
      std::memcpy(key.data(), c.id.data(), std::min<std::size_t>(9, c.id.size()));
      EXPECT_EQ(find(0, c.how, key.data()), c.title);
    }
  }

  DocKey key = doc_key("G1", "A");
  for (int bad : {-1, 2}) {
    auto refused = file_->find(bad, Lookup::equal, key.data(), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RecordError::Kind::bad_argument);
  }
  auto no_out = file_->find(1, Lookup::equal, key.data(), nullptr);
  ASSERT_TRUE(no_out);
  EXPECT_TRUE(*no_out);
}

TEST_F(DocumentFile, DuplicateKeysAreRefusedAndNothingChanges) {
  insert(doc("G1", "A", "original"));
  insert(doc("G1", "B", "second"));
  for (const DocRecord& clash : {doc("g1", "a", "copy"), doc("G1\0x"s, "A\0y"s, "copy")}) {
    auto refused = file_->insert(clash.data());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RecordError::Kind::duplicate_key);
    EXPECT_FALSE(refused.error().message.empty());
  }
  EXPECT_EQ(file_->record_count(), 2u);

  ASSERT_EQ(find_doc(Lookup::equal, "G1", "B"), "second");
  DocRecord onto_a = doc("G1", "a", "moved");
  auto clashed = file_->update_current(onto_a.data());
  ASSERT_FALSE(clashed);
  EXPECT_EQ(clashed.error().kind, RecordError::Kind::duplicate_key);
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "original");
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "B"), "second");
  EXPECT_EQ(file_->record_count(), 2u);
}

TEST_F(DocumentFile, UpdateReplacesTheBytesAndEveryKey) {
  insert(doc("G1", "A", "old"));
  insert(doc("G1", "B", "other"));
  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "old");
  DocRecord moved = doc("G2", "Z", "new");
  ASSERT_TRUE(file_->update_current(moved.data()));

  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), std::nullopt);
  EXPECT_EQ(find_doc(Lookup::greater, "G1", "B"), "new");
  std::array<char, 9> id{'z'};
  EXPECT_EQ(find(0, Lookup::equal, id.data()), "new");
  EXPECT_EQ(find(0, Lookup::greater, "A\0\0\0\0\0\0\0\0"), "other");

  // The current record stays the updated one.
  ASSERT_EQ(find_doc(Lookup::equal, "G2", "Z"), "new");
  DocRecord again = doc("G2", "Z", "newer");
  ASSERT_TRUE(file_->update_current(again.data()));
  EXPECT_EQ(find_doc(Lookup::equal, "G2", "Z"), "newer");
  EXPECT_EQ(file_->record_count(), 2u);
}

TEST_F(DocumentFile, DeleteAndTheCurrentRecord) {
  DocRecord r = doc("G1", "A", "x");
  auto expect_no_current = [&](const char* when) {
    SCOPED_TRACE(when);
    auto updated = file_->update_current(r.data());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind, RecordError::Kind::no_current_record);
    auto deleted = file_->delete_current();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, RecordError::Kind::no_current_record);
  };
  expect_no_current("fresh file");

  insert(doc("G1", "A", "a"));
  insert(doc("G1", "B", "b"));
  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "a");
  ASSERT_TRUE(file_->delete_current());
  expect_no_current("after delete");
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), std::nullopt);
  EXPECT_EQ(file_->record_count(), 1u);

  ASSERT_EQ(find_doc(Lookup::equal, "G1", "B"), "b");
  ASSERT_EQ(find_doc(Lookup::greater, "G1", "B"), std::nullopt);
  expect_no_current("after a failed lookup");
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "B"), "b");

  insert(doc("G1", "C", "c"));  // an inserted record is current
  ASSERT_TRUE(file_->delete_current());
  EXPECT_EQ(file_->record_count(), 1u);
}

TEST_F(DocumentFile, TransactionsDecideWhatSurvivesReopening) {
  EXPECT_FALSE(file_->in_transaction());
  EXPECT_TRUE(file_->commit());  // nothing open: nothing to do
  insert(doc("G1", "A", "committed"));
  EXPECT_TRUE(file_->in_transaction());
  ASSERT_TRUE(file_->commit());
  EXPECT_FALSE(file_->in_transaction());
  EXPECT_TRUE(find_doc(Lookup::equal, "G1", "A"));
  EXPECT_FALSE(file_->in_transaction());  // reading opens none

  insert(doc("G1", "B", "rolled back"));
  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "committed");
  ASSERT_TRUE(file_->delete_current());
  file_->rollback();
  EXPECT_FALSE(file_->in_transaction());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "B"), std::nullopt);
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "committed");

  ASSERT_TRUE(file_->update_current(doc("G1", "A", "changed").data()));
  EXPECT_TRUE(file_->in_transaction());
  insert(doc("G1", "C", "never committed"));
  reopen();
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "committed");
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "C"), std::nullopt);
  EXPECT_EQ(file_->record_count(), 1u);
}

// Another connection stands for another process writing to the same file while the host
// serves: the shared reads see one snapshot until they end, and a write after them starts
// afresh instead of failing on the stale snapshot.
TEST_F(DocumentFile, SharedReadsKeepOneSnapshotAndGiveWayToWrites) {
  auto other = commit_first_and_connect_again();
  ASSERT_TRUE(other);

  ASSERT_TRUE(file_->begin_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
  EXPECT_FALSE(file_->in_transaction()) << "reads alone are nothing to commit";
  ASSERT_TRUE(other->insert(doc("G1", "B", "elsewhere").data()));
  ASSERT_TRUE(other->commit());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "B"), std::nullopt) << "the snapshot moved";

  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
  ASSERT_TRUE(file_->update_current(doc("G1", "A", "changed").data()));
  EXPECT_TRUE(file_->in_transaction());
  ASSERT_TRUE(file_->commit());
  file_->end_snapshot();  // nothing left to end
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "B"), "elsewhere");

  ASSERT_TRUE(file_->begin_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "changed");
  ASSERT_TRUE(other->insert(doc("G1", "C", "later").data()));
  ASSERT_TRUE(other->commit());
  file_->end_snapshot();
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "C"), "later");
}

// Kept between runs of calls, a snapshot goes on only while nobody has committed since it
// began; a commit by another connection makes the next begin_snapshot() start afresh.
TEST_F(DocumentFile, AKeptSnapshotGivesWayToAnotherConnectionsCommit) {
  auto other = commit_first_and_connect_again();
  ASSERT_TRUE(other);

  ASSERT_TRUE(file_->begin_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
  EXPECT_TRUE(file_->can_keep_snapshot());
  ASSERT_TRUE(file_->begin_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");

  ASSERT_TRUE(other->find(1, Lookup::equal, doc_key("G1", "A").data(), nullptr));
  ASSERT_TRUE(other->update_current(doc("G1", "A", "second").data()));
  ASSERT_TRUE(other->commit());
  EXPECT_FALSE(file_->can_keep_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "first") << "the snapshot moved by itself";
  ASSERT_TRUE(file_->begin_snapshot());
  EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), "second");
  EXPECT_TRUE(file_->can_keep_snapshot());
  file_->end_snapshot();
  EXPECT_FALSE(file_->can_keep_snapshot()) << "no snapshot is open";
}

// A write built on a record read in a snapshot that another connection's commit has since
// overtaken must not land: neither over that commit, nor on a row that took a deleted row's id.
TEST_F(DocumentFile, AWriteOnARecordReadBeforeAnotherConnectionsCommitFails) {
  using Change = void (*)(RecordFile&);
  Change change_a = [](RecordFile& o) {
    ASSERT_TRUE(o.find(1, Lookup::equal, doc_key("G1", "A").data(), nullptr));
    ASSERT_TRUE(o.update_current(doc("G1", "A", "theirs").data()));
  };
  Change replace_a = [](RecordFile& o) {  // A is the last row: B takes its id
    ASSERT_TRUE(o.find(1, Lookup::equal, doc_key("G1", "A").data(), nullptr));
    ASSERT_TRUE(o.delete_current());
    ASSERT_TRUE(o.insert(doc("G1", "B", "theirs").data()));
  };
  struct Case {
    const char* name;
    Change other_change;
    const char* survivor;  // the other connection's record, which must keep its title
    bool update;           // else delete
  };
  for (const Case& c :
       {Case{"changed, update", change_a, "A", true}, Case{"changed, delete", change_a, "A", false},
        Case{"replaced, update", replace_a, "B", true},
        Case{"replaced, delete", replace_a, "B", false}}) {
    SCOPED_TRACE(c.name);
    file_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_.string() + suffix);
    SetUp();
    auto other = commit_first_and_connect_again();
    ASSERT_TRUE(other);
    ASSERT_TRUE(file_->begin_snapshot());
    ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
    c.other_change(*other);
    ASSERT_TRUE(other->commit());

    auto written =
        c.update ? file_->update_current(doc("G1", "A", "ours").data()) : file_->delete_current();
    EXPECT_FALSE(written) << "a write on a record read before the other's commit went through";
    ASSERT_TRUE(file_->commit());  // as the host does at the end of a call
    EXPECT_EQ(find_doc(Lookup::equal, "G1", c.survivor), "theirs");
  }
}

// Exact lookups are remembered from one snapshot to the next while the database stays as it
// was; a commit by anyone, a write of our own, or a rollback must each leave every later
// lookup answering as SQLite would.
TEST_F(DocumentFile, RememberedLookupsLastOnlyWhileTheDatabaseIsUnchanged) {
  auto other = commit_first_and_connect_again();
  ASSERT_TRUE(other);
  auto snapshot_find = [&](std::string_view group, std::string_view id) {
    EXPECT_TRUE(file_->begin_snapshot());
    auto title = find_doc(Lookup::equal, group, id);
    file_->end_snapshot();
    return title;
  };

  EXPECT_EQ(snapshot_find("G1", "A"), "first");
  EXPECT_EQ(snapshot_find("G1", "B"), std::nullopt);
  EXPECT_EQ(snapshot_find("g1", "a"), "first") << "keys ignore case";
  ASSERT_TRUE(other->insert(doc("G1", "B", "elsewhere").data()));
  ASSERT_TRUE(other->commit());
  EXPECT_EQ(snapshot_find("G1", "B"), "elsewhere") << "a missing record was remembered";

  ASSERT_TRUE(file_->begin_snapshot());
  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
  ASSERT_TRUE(file_->update_current(doc("G1", "A", "ours").data()));
  ASSERT_TRUE(file_->commit());
  EXPECT_EQ(snapshot_find("G1", "A"), "ours");

  ASSERT_TRUE(file_->begin_snapshot());
  ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "ours");
  ASSERT_TRUE(file_->update_current(doc("G1", "A", "undone").data()));
  file_->rollback();
  EXPECT_EQ(snapshot_find("G1", "A"), "ours");

  // A remembered answer is the whole record, its stripped trailing bytes zero again, and it
  // makes the record current as a lookup in SQLite does.
  DocRecord long_title = doc("G2", "L", std::string(kTitleWidth, 'T'));
  long_title[kDocLength - 1] = 'z';
  ASSERT_TRUE(other->insert(long_title.data()));
  ASSERT_TRUE(other->commit());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(file_->begin_snapshot());
    DocRecord out;
    out.fill(0xAA);
    auto found = file_->find(1, Lookup::equal, doc_key("G2", "L").data(), out.data());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(out, long_title) << "round " << round;
    file_->end_snapshot();
  }
  EXPECT_EQ(snapshot_find("G2", "L"), std::string(kTitleWidth, 'T'));
  ASSERT_TRUE(file_->delete_current());
  ASSERT_TRUE(file_->commit());
  EXPECT_EQ(snapshot_find("G2", "L"), std::nullopt);
}

// A record answered from memory is current as one read from SQLite is, also once the
// remembered lookups go (another connection's commit empties them at the next snapshot): a
// write on it still checks the row against the bytes that were read.
TEST_F(DocumentFile, ARecordAnsweredFromMemoryStaysCurrentWhenTheMemoryGoes) {
  for (const char* changed : {"B", "A"}) {
    SCOPED_TRACE(std::string("the other connection changes ") + changed);
    bool ours_goes_through = changed == std::string("B");
    file_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_.string() + suffix);
    SetUp();
    insert(doc("G1", "B", "second"));
    auto other = commit_first_and_connect_again();
    ASSERT_TRUE(other);
    for (int round = 0; round < 2; ++round) {  // the second is answered from memory
      ASSERT_TRUE(file_->begin_snapshot());
      ASSERT_EQ(find_doc(Lookup::equal, "G1", "A"), "first");
      file_->end_snapshot();
    }
    ASSERT_TRUE(other->find(1, Lookup::equal, doc_key("G1", changed).data(), nullptr));
    ASSERT_TRUE(other->update_current(doc("G1", changed, "theirs").data()));
    ASSERT_TRUE(other->commit());

    ASSERT_TRUE(file_->begin_snapshot());  // sees the commit: the memory goes, A stays current
    auto written = file_->update_current(doc("G1", "A", "ours").data());
    EXPECT_EQ(bool(written), ours_goes_through);
    ASSERT_TRUE(file_->commit());
    EXPECT_EQ(find_doc(Lookup::equal, "G1", "A"), ours_goes_through ? "ours" : "theirs");
  }
}

// A listing walks a unique key with "greater" lookups, each in a call of its own; the rows
// read ahead for it must neither skip nor repeat one, also across many read-aheads, and must
// give way to a change committed in the middle of the walk.
TEST_F(DocumentFile, ListingWalksSeeEveryRowOnceAndChangesMadeMeanwhile) {
  auto id = [](int n) { return "D" + std::string(n < 10 ? "0" : "") + std::to_string(n); };
  for (int n = 0; n < 70; ++n) insert(doc("G1", id(n), "t" + id(n)));
  insert(doc("G2", "X", "tX"));
  auto other = commit_first_and_connect_again();
  ASSERT_TRUE(other);
  auto begin = [&] { EXPECT_TRUE(file_->begin_snapshot()); };
  auto walk = [&](std::string from, int steps, bool snapshot_per_step) {
    std::vector<std::string> titles;
    DocKey key = doc_key("G1", from);
    if (!snapshot_per_step) begin();
    for (int n = 0; n < steps; ++n) {
      if (snapshot_per_step) begin();
      DocRecord out;
      auto found = file_->find(1, Lookup::greater, key.data(), out.data());
      EXPECT_TRUE(found);
      if (!found || !*found) break;
      titles.push_back(title_of(out));
      std::memcpy(key.data(), out.data() + 9, 9);  // the group id, then the document id
      std::memcpy(key.data() + 9, out.data(), 9);
      file_->end_reads();
      if (snapshot_per_step) file_->end_snapshot();
    }
    if (!snapshot_per_step) file_->end_snapshot();
    return titles;
  };
  std::vector<std::string> all{"first"};
  for (int n = 0; n < 70; ++n) all.push_back("t" + id(n));
  all.push_back("tX");
  EXPECT_EQ(walk("", 200, false), all);
  EXPECT_EQ(walk("", 200, true), all);

  EXPECT_EQ(walk(id(30), 10, true).back(), "t" + id(40));
  ASSERT_TRUE(other->find(1, Lookup::equal, doc_key("G1", id(41)).data(), nullptr));
  ASSERT_TRUE(other->delete_current());
  ASSERT_TRUE(other->insert(doc("G1", id(40) + "5", "new").data()));
  ASSERT_TRUE(other->commit());
  EXPECT_EQ(walk(id(40), 2, true), (std::vector<std::string>{"new", "t" + id(42)}));
}

TEST(RecordFileDurability, CommittedWriteSurvivesAKillRightAfterCommit) {
  TempDir dir;
  const fs::path path = dir.path() / "KORVEX.DAT";
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto file = RecordFile::create(path, kDocLength, document_keys());
    if (!file) _exit(1);
    DocRecord r = doc("G1", "A", "durable");
    if (!(*file)->insert(r.data()) || !(*file)->commit()) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  auto file = RecordFile::open(path, kDocLength);
  ASSERT_TRUE(file) << file.error().message;
  DocKey key = doc_key("G1", "A");
  DocRecord out{};
  auto found = (*file)->find(1, Lookup::equal, key.data(), out.data());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(title_of(out), "durable");
}

// Group records are 16040 bytes, nearly all zero: stored short, read back whole.
TEST(RecordFileStorage, TrailingZerosAreStrippedAndRestored) {
  constexpr std::size_t kGroupLength = 16040;
  TempDir dir;
  const fs::path path = dir.path() / "KORVEXG.DAT";
  auto made = RecordFile::create(path, kGroupLength, {KeyDefinition{{{0, 9}}, true}});
  ASSERT_TRUE(made) << made.error().message;
  RecordFile& file = **made;

  std::vector<unsigned char> group(kGroupLength, 0);
  put(group.data(), 9, "G1");
  group[100] = 'x';
  std::vector<unsigned char> all_zero(kGroupLength, 0);  // its key is the empty text
  ASSERT_TRUE(file.insert(group.data()));
  ASSERT_TRUE(file.insert(all_zero.data()));
  ASSERT_TRUE(file.commit());

  for (const auto* expected : {&group, &all_zero}) {
    std::vector<unsigned char> out(kGroupLength, 0xAA);
    auto found = file.find(0, Lookup::equal, expected->data(), out.data());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(out, *expected);
  }
  EXPECT_EQ(RawDb(path).column("SELECT length(data) FROM records ORDER BY id"),
            (std::vector<std::string>{"101", "0"}));
}

// A lookup that falls back to a table scan still answers right, only slowly.
TEST(RecordFileStorage, LookupsSearchTheKeyIndex) {
  TempDir dir;
  const fs::path path = dir.path() / "KORVEX.DAT";
  auto keys = document_keys();
  ASSERT_TRUE(RecordFile::create(path, kDocLength, keys));
  RawDb raw(path);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (Lookup how : {Lookup::equal, Lookup::greater}) {
      const std::string sql = record_sql::find(k, keys[k], how);
      std::vector<std::string> plan = raw.column("EXPLAIN QUERY PLAN " + sql);
      ASSERT_EQ(plan.size(), 1u) << sql;
      EXPECT_NE(plan[0].find("SEARCH records USING INDEX " + record_sql::index_name(k)),
                std::string::npos)
          << sql << " -> " << plan[0];
    }
  }
}

// The cache's own table, through growth, entries found or not, and being emptied by its bound
// or by clear() (a few entries in a large table, and a full one).
TEST(LookupCacheTable, KeepsEachKeysFirstEntryUntilEmptied) {
  using Kind = LookupCache::Kind;
  auto key = [](LookupCache& cache, int n) {
    cache.start_key(n % 2 ? Kind::greater : Kind::equal, n % 3).append(std::to_string(n));
  };
  auto record = [](int n) { return std::string(static_cast<std::size_t>(n % 50), 'a' + n % 26); };
  LookupCache cache(1 << 20);
  for (int n = 0; n < 3000; ++n) {
    key(cache, n);
    EXPECT_FALSE(cache.find());
    std::string r = record(n), position = "p" + std::to_string(n);
    cache.add({n % 7 != 0, n, r, n % 2 ? std::string_view(position) : std::string_view()});
    cache.add({true, -1, "second", ""});  // the first entry stays
  }
  EXPECT_EQ(cache.size(), 3000u);
  for (int n = 0; n < 3000; ++n) {
    key(cache, n);
    auto entry = cache.find();
    ASSERT_TRUE(entry) << n;
    EXPECT_EQ(entry->found, n % 7 != 0);
    EXPECT_EQ(entry->row_id, n);
    EXPECT_EQ(entry->record, record(n));
    EXPECT_EQ(entry->position, n % 2 ? "p" + std::to_string(n) : "");
  }
  key(cache, 3000);
  EXPECT_FALSE(cache.find());

  for (int kept : {5, 3000}) {
    for (int n = 0; n < kept; ++n) {
      key(cache, n);
      cache.add({true, n, record(n), ""});
    }
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    for (int n = 0; n < 3000; ++n) {
      key(cache, n);
      ASSERT_FALSE(cache.find()) << n;
    }
    key(cache, 1);
    cache.add({true, 1, "again", ""});
    EXPECT_EQ(cache.find()->record, "again");
    cache.clear();
  }

  LookupCache small(4096);
  small.start_key(Kind::equal, 0).append("huge");
  small.add({true, 1, std::string(5000, 'x'), ""});  // never held
  EXPECT_FALSE(small.find());
  for (int n = 0; n < 100; ++n) {
    key(small, n);
    small.add({true, n, std::string(100, 'x'), ""});
  }
  EXPECT_LT(small.size(), 100u) << "past its bound the cache starts empty again";
  key(small, 99);
  EXPECT_TRUE(small.find());
}

}  // namespace
}  // namespace pw::host
