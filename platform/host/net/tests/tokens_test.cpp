// Login tokens of the user store, on a real database file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "host_process.h"
#include "users/user_store.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh database in its own directory, with two accounts: alice, whose password
// is "pw", and bob, who has none.
class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tokens_test.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    auto made = UserStore::create(dir_ / "host.db");
    ASSERT_TRUE(made) << made.error().message;
    store = std::move(*made);
    ASSERT_TRUE(store->add("alice", 0, {}, std::string("pw")));
    ASSERT_TRUE(store->add("bob", 0, {}, std::nullopt));
  }
  void TearDown() override {
    // Closes the database before its directory is deleted.
    store.reset();
    fs::remove_all(dir_);
  }

  // A failure is recorded and gives an empty string, so the calling test goes on.
  std::string issue(const std::string& id) {
    auto token = store->issue_token(id);
    EXPECT_TRUE(token) << token.error().message;
    return token ? *token : std::string();
  }
  // Keeps two outcomes apart: an error from the store fails the test, while a token that does not
  // match is just false. EXPECT_FALSE(valid(...)) therefore also demands that the check itself
  // worked.
  bool valid(const std::string& id, const std::string& token) {
    auto verified = store->verify_token(id, token);
    EXPECT_TRUE(verified) << verified.error().message;
    return verified && *verified;
  }
  std::string database_bytes() const {
    std::string bytes;
    // Reads every file in the directory, not just host.db, because SQLite may hold recent pages in
    // a journal or log beside it.
    for (const auto& entry : fs::directory_iterator(dir_))
      bytes += net::testing::read_file(entry.path());
    return bytes;
  }

  fs::path dir_;
  std::unique_ptr<UserStore> store;
};

TEST_F(TokenTest, ATokenIsRandomHexValidForItsAccountOnly) {
  std::string first = issue("alice");
  // Account ids match whatever their case, so this second token belongs to alice too.
  std::string second = issue("ALICE");
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_TRUE(valid("alice", first));
  EXPECT_TRUE(valid("Alice", second));
  EXPECT_FALSE(valid("bob", first));
  // Unlike the id, the token is case-sensitive: the same digits in capitals must not pass.
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(valid("alice", upper));
  EXPECT_FALSE(valid("alice", first.substr(1)));
  EXPECT_FALSE(valid("nobody", first));
  // Issuing for an unknown account is an error, whereas verifying for one above is merely false.
  EXPECT_FALSE(store->issue_token("nobody"));
}

TEST_F(TokenTest, OnlyAHashOfTheTokenIsStored) {
  std::string token = issue("alice");
  EXPECT_EQ(database_bytes().find(token), std::string::npos);
}

TEST_F(TokenTest, RevokingOneKeepsTheOthers) {
  std::string kept = issue("alice");
  std::string gone = issue("alice");
  ASSERT_TRUE(store->revoke_token(gone));
  EXPECT_FALSE(valid("alice", gone));
  EXPECT_TRUE(valid("alice", kept));
  // Revoking a token that does not exist succeeds, so a caller need not check first.
  EXPECT_TRUE(store->revoke_token("never issued"));
}

TEST_F(TokenTest, APasswordChangeOrRevokingAllEndsEveryTokenOfTheAccount) {
  std::string a1 = issue("alice"), a2 = issue("alice"), b = issue("bob");
  ASSERT_TRUE(store->set_password("alice", "new"));
  EXPECT_FALSE(valid("alice", a1));
  EXPECT_FALSE(valid("alice", a2));
  // Bob's token outlives alice's password change, which shows that the change ends only her own
  // tokens.
  EXPECT_TRUE(valid("bob", b));
  ASSERT_TRUE(store->revoke_tokens("bob"));
  EXPECT_FALSE(valid("bob", b));
}

TEST_F(TokenTest, RemovingTheAccountRemovesItsTokens) {
  std::string token = issue("alice");
  ASSERT_TRUE(store->remove("alice"));
  // The same id is added again, so the check would catch a token left behind that the new account
  // could inherit.
  ASSERT_TRUE(store->add("alice", 0, {}, std::nullopt));
  EXPECT_FALSE(valid("alice", token));
}

TEST_F(TokenTest, TheStoredHashChecksOffTheStore) {
  auto hash = store->password_hash("alice");
  // The outer value tells whether the lookup worked, the inner one whether the account has a
  // password. Bob gives a result with nothing in it, an unknown account an error.
  ASSERT_TRUE(hash && *hash);
  EXPECT_TRUE(password_matches(**hash, "pw"));
  EXPECT_FALSE(password_matches(**hash, "pW"));
  EXPECT_FALSE(password_matches(**hash, ""));
  auto none = store->password_hash("bob");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(store->password_hash("nobody"));
}

// Databases made before tokens existed have no token table; opening one adds it.
TEST_F(TokenTest, OpeningAnOlderDatabaseAddsTheTokenTable) {
  // The store lets go of the file first, so the table is dropped with no other connection open.
  store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "host.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE account_tokens", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto opened = UserStore::open(dir_ / "host.db");
  ASSERT_TRUE(opened) << opened.error().message;
  store = std::move(*opened);
  std::string token = issue("alice");
  // Closing and opening once more shows that the token was written to the file, and that opening a
  // database that already has the table keeps its rows.
  store.reset();
  store = UserStore::open(dir_ / "host.db").value();
  EXPECT_TRUE(valid("alice", token));
}

}  // namespace
}  // namespace pw::host
