/*
 * Checks the user store against real database files, each in a temporary folder of its own. Two
 * table tests cover the rules for ids and keys without a database. The fixture makes a fresh store
 * before each of its tests, which then work through accounts, passwords, tokens and records and
 * look at the results through the same store, a reopened one or a second connection. The last
 * tests call create() and open() directly, to see which files they make and which they refuse.
 */
#include "users/user_store.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pw::host {
namespace {

namespace fs = std::filesystem;
using Kind = UserError::Kind;

// Owns a new folder and deletes it with everything in it at the end, so a database's side files
// need no separate cleanup.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "users_test.XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, so it needs a writable string and
    // not a literal. The path copies the result, as the string ends with the constructor.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything SQLite keeps for the database: the main file and any -wal or -shm beside it.
std::string all_files_in(const fs::path& dir) {
  std::string bytes;
  // The folder's entries come in no fixed order, so the result is good for searching but not for
  // comparing as a whole.
  for (const auto& entry : fs::directory_iterator(dir)) bytes += read_file(entry.path());
  return bytes;
}

std::string repeat(const std::string& text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

std::vector<std::string> ids_of(const std::vector<UserAccount>& accounts) {
  std::vector<std::string> ids;
  for (const auto& a : accounts) ids.push_back(a.id);
  return ids;
}

class UserStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the store without
  // checking it for null.
  void SetUp() override {
    auto made = UserStore::create(db_path());
    ASSERT_TRUE(made) << made.error().message;
    store = std::move(*made);
  }

  fs::path db_path() const { return dir.path() / "host.db"; }

  // Drops the old store before opening the file again, so what a test sees afterwards comes from
  // the file and not from the earlier connection.
  void reopen() {
    store.reset();
    auto opened = UserStore::open(db_path());
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
  }

  // The assertion ends only this helper: after a failed add the test is marked as failed but goes
  // on.
  void add(std::string_view id, const std::vector<std::string>& keys = {},
           const std::optional<std::string>& password = std::nullopt, std::uint16_t flags = 0) {
    auto added = store->add(id, flags, keys, password);
    ASSERT_TRUE(added) << added.error().message;
  }

  // Declared before the store so that it is destroyed after it: the database is closed before its
  // folder is deleted.
  TempDir dir;
  std::unique_ptr<UserStore> store;
};

TEST(ValidUserId, AcceptsUpTo29PrintableBytesWithoutBarOrOuterBlanks) {
  struct Case {
    const char* what;
    std::string id;
    bool valid;
  };
  // The limit counts bytes, not letters: 14 two-byte letters are 28 bytes and one more byte makes
  // 29, which passes, while 15 of them are 30. The NUL case gives its length explicitly, since a
  // plain literal would end at the NUL and test just "a".
  const Case cases[] = {
      {"one character", "a", true},
      {"29 bytes", std::string(29, 'x'), true},
      {"30 bytes", std::string(30, 'x'), false},
      {"inner blank and punctuation", "Sam O'Neil-Smith ~#", true},
      {"UTF-8 letters", "J\xc3\xb6rg", true},
      {"14 two-byte letters and one more byte", repeat("\xc3\xa9", 14) + "x", true},
      {"15 two-byte letters are 30 bytes", repeat("\xc3\xa9", 15), false},
      {"empty", "", false},
      {"TAB", "a\tb", false},
      {"CR", "a\rb", false},
      {"LF", "a\nb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"other control character", "a\x1b", false},
      {"DEL", "a\x7f", false},
      {"bar", "a|b", false},
      {"leading blank", " ab", false},
      {"trailing blank", "ab ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_user_id(c.id), c.valid) << c.what;
}

TEST(ValidKey, AcceptsUpTo32PrintableBytesWithoutBlanks) {
  struct Case {
    const char* what;
    std::string key;
    bool valid;
  };
  // Keys differ from ids in two ways: they may have 32 bytes instead of 29, and a blank is refused
  // wherever it stands, not just at the ends.
  const Case cases[] = {
      {"one character", "K", true},
      {"32 bytes", std::string(32, 'k'), true},
      {"33 bytes", std::string(33, 'k'), false},
      {"empty", "", false},
      {"blank", "a b", false},
      {"TAB", "a\tb", false},
      {"DEL", "a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_key(c.key), c.valid) << c.what;
}

TEST_F(UserStoreTest, AddsFindsListsAndRemovesAccounts) {
  add("carol");
  add("Bob", {"K1", "k2"}, std::nullopt, 1);
  add("alice", {}, "secret");

  // The lookup ignores case, but the account comes back with the spelling it was added under.
  auto bob = store->find("bOB");
  ASSERT_TRUE(bob) << bob.error().message;
  EXPECT_EQ(bob->id, "Bob");
  EXPECT_EQ(bob->flags, 1);
  EXPECT_EQ(bob->keys, (std::vector<std::string>{"K1", "k2"}));
  EXPECT_FALSE(bob->has_password);
  EXPECT_TRUE(store->find("alice")->has_password);

  // Ordered ignoring case: a byte order would put "Bob" first.
  auto all = store->list();
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"alice", "Bob", "carol"}));

  ASSERT_TRUE(store->remove("BOB"));
  EXPECT_EQ(store->find("Bob").error().kind, Kind::not_found);
  // Removing an account twice is an error the second time, not a silent success.
  EXPECT_EQ(store->remove("Bob").error().kind, Kind::not_found);
  EXPECT_EQ(ids_of(*store->list()), (std::vector<std::string>{"alice", "carol"}));
}

TEST_F(UserStoreTest, IdsAreUniqueRegardlessOfCase) {
  add("Bob");
  auto again = store->add("bOB", 0, {}, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::exists);
  // The refused add has not changed the spelling of the account that was there first.
  EXPECT_EQ(store->find("BOB")->id, "Bob");
}

TEST_F(UserStoreTest, AddRefusesBadInputAndAddsNothing) {
  struct Case {
    const char* what;
    std::string id;
    std::vector<std::string> keys;
    std::optional<std::string> password;
    Kind kind;
  };
  // In the second case a valid key comes before the bad one, so an add that stored keys as it
  // checked them would leave something behind. The empty password is a present value and not
  // std::nullopt, which would mean an account without a password.
  const Case cases[] = {
      {"bad id", "a|b", {}, std::nullopt, Kind::bad_user_id},
      {"bad key", "bob", {"ok", "not ok"}, std::nullopt, Kind::bad_key},
      {"empty password", "bob", {}, "", Kind::bad_password},
  };
  for (const auto& c : cases) {
    auto added = store->add(c.id, 0, c.keys, c.password);
    ASSERT_FALSE(added) << c.what;
    EXPECT_EQ(added.error().kind, c.kind) << c.what;
  }
  // One check after all the cases is enough, as none of them may leave an account.
  EXPECT_TRUE(store->list()->empty());
}

TEST_F(UserStoreTest, VerifyMatchesOnlyTheRightPassword) {
  add("alice", {}, "correct horse");
  add("nopass");

  // The star reads the bool inside the result. A wrong password is a successful call that answers
  // false; an unknown user is an error.
  EXPECT_TRUE(*store->verify("ALICE", "correct horse"));
  EXPECT_FALSE(*store->verify("alice", "Correct horse"));
  EXPECT_FALSE(*store->verify("alice", ""));
  // An account without a password matches nothing, not even the empty password.
  EXPECT_FALSE(*store->verify("nopass", ""));
  EXPECT_FALSE(*store->verify("nopass", "anything"));
  EXPECT_EQ(store->verify("nobody", "x").error().kind, Kind::not_found);
}

TEST_F(UserStoreTest, SetPasswordReplacesTheOldOneOrGivesTheFirst) {
  add("alice", {}, "old one");
  add("nopass");

  ASSERT_TRUE(store->set_password("Alice", "new one"));
  EXPECT_TRUE(*store->verify("alice", "new one"));
  EXPECT_FALSE(*store->verify("alice", "old one"));

  ASSERT_TRUE(store->set_password("nopass", "first"));
  EXPECT_TRUE(store->find("nopass")->has_password);
  EXPECT_TRUE(*store->verify("nopass", "first"));

  // The empty password is refused before the account is touched, so the one set earlier still
  // works.
  EXPECT_EQ(store->set_password("alice", "").error().kind, Kind::bad_password);
  EXPECT_TRUE(*store->verify("alice", "new one"));
  EXPECT_EQ(store->set_password("nobody", "x").error().kind, Kind::not_found);
}

TEST_F(UserStoreTest, FileHoldsArgon2idHashesAndNoPassword) {
  // Long, unusual texts, so that finding one in the file could hardly be chance.
  const std::string first = "first-Pa55word-e3b0c442";
  const std::string second = "second-Pa55word-98fc1c14";
  add("alice", {}, first);
  ASSERT_TRUE(store->set_password("alice", second));
  add("bob", {}, first);
  // Closes the connection first, so the search covers what stays on disk once the store is gone.
  store.reset();

  std::string bytes = all_files_in(dir.path());
  // The start of the stored text names the algorithm and its cost: m=65536 is in KiB, so 64 MiB of
  // memory, with two passes and one lane. Changing the limits in hash_password() changes this
  // text.
  EXPECT_NE(bytes.find("$argon2id$v=19$m=65536,t=2,p=1$"), std::string::npos);
  EXPECT_EQ(bytes.find(first), std::string::npos);
  EXPECT_EQ(bytes.find(second), std::string::npos);
}

TEST_F(UserStoreTest, KeysAreHeldOnceAndGoWithTheAccount) {
  // "read" equals "Read" when case is ignored, so it is dropped without an error; the first
  // spelling and the order of adding stay.
  add("bob", {"Read", "WRITE", "read"});
  EXPECT_EQ(store->find("bob")->keys, (std::vector<std::string>{"Read", "WRITE"}));
  ASSERT_TRUE(store->write_record("bob", "config", "settings"));

  // The new account may reuse the old one's row number; nothing of the old one must show.
  ASSERT_TRUE(store->remove("bob"));
  add("BOB");
  EXPECT_TRUE(store->find("bob")->keys.empty());
  EXPECT_EQ(*store->read_record("bob", "config"), std::nullopt);
}

TEST_F(UserStoreTest, RecordsKeepTheirExactBytes) {
  add("alice");
  add("bob");
  // The length is given because the text has NULs in it: four single bytes, the four letters of
  // "zero" and a last NUL make 9.
  const std::string binary("\0\x01\xff\0zero\0", 9);

  EXPECT_EQ(*store->read_record("alice", "config"), std::nullopt);
  ASSERT_TRUE(store->write_record("alice", "config", binary));
  EXPECT_EQ(*store->read_record("ALICE", "config"), binary);
  // The same record name under another account is a separate record.
  EXPECT_EQ(*store->read_record("bob", "config"), std::nullopt);

  ASSERT_TRUE(store->write_record("alice", "config", "short"));
  EXPECT_EQ(*store->read_record("alice", "config"), "short");
  // An empty record exists and reads as an empty string, unlike a record that was never written,
  // which reads as std::nullopt.
  ASSERT_TRUE(store->write_record("alice", "empty", ""));
  EXPECT_EQ(*store->read_record("alice", "empty"), std::string());

  EXPECT_EQ(store->read_record("nobody", "config").error().kind, Kind::not_found);
  EXPECT_EQ(store->write_record("nobody", "config", "x").error().kind, Kind::not_found);
}

TEST_F(UserStoreTest, ReopenKeepsEverything) {
  add("Alice", {"K1"}, "pw", 1);
  add("bob");
  ASSERT_TRUE(store->write_record("Alice", "dirs", std::string("a\0b", 3)));
  reopen();

  auto alice = store->find("alice");
  ASSERT_TRUE(alice) << alice.error().message;
  EXPECT_EQ(alice->id, "Alice");
  EXPECT_EQ(alice->flags, 1);
  EXPECT_EQ(alice->keys, std::vector<std::string>{"K1"});
  EXPECT_TRUE(*store->verify("alice", "pw"));
  EXPECT_EQ(*store->read_record("alice", "dirs"), std::string("a\0b", 3));
  EXPECT_EQ(ids_of(*store->list()), (std::vector<std::string>{"Alice", "bob"}));
}

// The host keeps its store open while the command line changes accounts through another:
// every query the host has run before sees those changes the next time.
TEST_F(UserStoreTest, ChangesThroughAnotherConnectionAreSeenByRepeatedQueries) {
  // These first calls leave their statements in the store's cache, so the later ones run kept
  // statements and would show it if those held on to old results.
  add("alice", {"K1"}, "old");
  auto token = store->issue_token("alice");
  ASSERT_TRUE(token);
  ASSERT_TRUE(*store->verify_token("alice", *token));
  ASSERT_TRUE(*store->verify("alice", "old"));
  EXPECT_EQ(store->find("bob").error().kind, Kind::not_found);
  EXPECT_EQ(*store->read_record("alice", "config"), std::nullopt);

  auto other = UserStore::open(db_path());
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE((*other)->set_password("alice", "new"));
  ASSERT_TRUE((*other)->add("bob", 1, {"K2"}, std::nullopt));
  ASSERT_TRUE((*other)->write_record("alice", "config", "written elsewhere"));

  // The token fails although nobody revoked it by name: setting a password deletes the account's
  // tokens in the same transaction.
  EXPECT_FALSE(*store->verify_token("alice", *token));
  EXPECT_FALSE(*store->verify("alice", "old"));
  EXPECT_TRUE(*store->verify("alice", "new"));
  auto bob = store->find("BOB");
  ASSERT_TRUE(bob) << bob.error().message;
  EXPECT_EQ(bob->keys, std::vector<std::string>{"K2"});
  EXPECT_EQ(*store->read_record("alice", "config"), "written elsewhere");

  ASSERT_TRUE((*other)->remove("bob"));
  EXPECT_EQ(store->find("bob").error().kind, Kind::not_found);
  EXPECT_EQ(ids_of(*store->list()), std::vector<std::string>{"alice"});
}

TEST(UserStoreFile, CreateMakesAnOwnerOnlyFileAndRefusesAnExistingOne) {
  TempDir dir;
  fs::path path = dir.path() / "host.db";
  ASSERT_TRUE(UserStore::create(path));
  // Only the bits for group and others are tested, since the umask could take bits from the owner
  // as well.
  auto others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(path).permissions() & others, fs::perms::none);

  fs::path taken = dir.path() / "taken.db";
  // The file need not be a database: create() refuses whatever already has the name and must leave
  // its bytes alone.
  write_file(taken, "keep me");
  auto again = UserStore::create(taken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::exists);
  EXPECT_EQ(read_file(taken), "keep me");
}

TEST(UserStoreFile, OpenRefusesWhatIsNotAUserDatabase) {
  TempDir dir;
  write_file(dir.path() / "empty.db", "");
  write_file(dir.path() / "text.db", std::string(4096, 'x'));
  // Each file fails at its own point: the missing one because opening does not create it, the
  // empty one because SQLite takes it for a new database without the host's mark, and the text
  // because it has no SQLite header.
  for (const char* name : {"missing.db", "empty.db", "text.db"}) {
    auto opened = UserStore::open(dir.path() / name);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().kind, Kind::io) << name;
  }
  // The refusal came before the switch to WAL, which would have written to the file.
  EXPECT_EQ(read_file(dir.path() / "empty.db"), "");
}

}  // namespace
}  // namespace pw::host
