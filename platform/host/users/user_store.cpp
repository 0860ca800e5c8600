/*
 * Keeps the host's user accounts, with their keys, password hashes, login tokens and named
 * records, in one SQLite file. Making a store creates the file and its tables, while opening one
 * checks the file's marks first; both set up the connection and hand it to the store together with
 * a cache of prepared statements. The store's methods take statements from that cache, and where
 * several statements must succeed together they run inside a transaction that rolls back on an
 * early return. Failures come back as error values with a kind and a message. Passwords and tokens
 * are hashed through libsodium before they reach the database.
 */
#include "users/user_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pw::host {
namespace {

using Kind = UserError::Kind;

// Marks the file as this host's user database, so open() refuses any other SQLite file
// before changing anything in it.
constexpr int kApplicationId = 0x50574855;
// Written to user_version when the database is made. Opening wants exactly this number, so raising
// it shuts out the existing databases unless check_identity() learns to take them.
constexpr int kSchemaVersion = 1;
constexpr std::size_t kMaxUserIdBytes = 29;
constexpr std::size_t kMaxKeyBytes = 32;

// NOCASE on ids, keys and record names: the host compares all its texts ignoring case.
// The cascades make removing an account remove everything it owns in the same statement.
constexpr const char* kSchema = R"sql(
CREATE TABLE accounts (
  account INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT,
  flags INTEGER NOT NULL
);
CREATE TABLE account_keys (
  account INTEGER NOT NULL REFERENCES accounts (account) ON DELETE CASCADE,
  key TEXT NOT NULL COLLATE NOCASE,
  UNIQUE (account, key)
);
CREATE TABLE user_records (
  account INTEGER NOT NULL REFERENCES accounts (account) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  data BLOB NOT NULL,
  PRIMARY KEY (account, name)
);
)sql";

// Added after the first databases were made, so open() adds it to a database without it.
constexpr const char* kTokenSchema = R"sql(
CREATE TABLE IF NOT EXISTS account_tokens (
  account INTEGER NOT NULL REFERENCES accounts (account) ON DELETE CASCADE,
  hash TEXT NOT NULL UNIQUE
);
)sql";

// Tokens are 32 random bytes written in hex; their hashes are BLAKE2b of that text.
constexpr std::size_t kTokenBytes = 32;
// Written as 64 hex characters in the hash column. Another size would stop the stored tokens from
// matching.
constexpr std::size_t kTokenHashBytes = 32;

// The cast matters where char is signed: the UTF-8 byte 0xc3 would be -61 there, below 0x20, and
// every accented letter would count as a control character.
bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

UserError fail(Kind kind, std::string message) {
  return {kind, std::move(message)};
}

// Call it right after the failing call: sqlite3_errmsg describes the connection's latest call, so
// another one in between could replace the message.
UserError db_error(sqlite3* db, std::string_view what) {
  return {Kind::io, std::string(what) + ": " + sqlite3_errmsg(db)};
}

UserError account_missing(std::string_view id) {
  return {Kind::not_found, "no user \"" + std::string(id) + "\""};
}

// sqlite3_close_v2 accepts a null handle, and it puts off the real close while statements are
// still open instead of failing.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Statements prepared once and kept for the connection's life, by their text: preparing one
// costs several times what running a short query does, and the host runs some of these for
// every session ("su:userinfo", "saul:config", each login).
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  // Finalizes just the statements that are back in the cache. One still in use belongs to its
  // Statement, which must end before the cache because it gives the statement back here.
  ~StatementCache() {
    for (auto& [sql, kept] : kept_)
      for (sqlite3_stmt* s : kept) sqlite3_finalize(s);
  }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const { return db_; }
  // A kept statement for `sql` (a statement in use is not kept: one that uses the same text
  // meanwhile gets a new one), else a new one; `rc` tells whether preparing it worked.
  sqlite3_stmt* take(const std::string& sql, int& rc) {
    // Statements are found by their exact text, so two spellings of one query are kept apart,
    // while methods that use the same text share one.
    auto it = kept_.find(sql);
    if (it != kept_.end() && !it->second.empty()) {
      sqlite3_stmt* s = it->second.back();
      // Taken off the list while in use, so a nested user of the same text cannot reset it halfway
      // through its rows.
      it->second.pop_back();
      rc = SQLITE_OK;
      return s;
    }
    sqlite3_stmt* s = nullptr;
    // The flag tells SQLite that the statement will live long. When preparing fails, s stays null
    // and rc holds the reason.
    rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    return s;
  }
  // `s` has been reset and its bindings cleared.
  void give_back(const std::string& sql, sqlite3_stmt* s) { kept_[sql].push_back(s); }

 private:
  // Borrowed: the connection must outlive the cache.
  sqlite3* db_;
  // Each list grows to the number of statements with that text that were in use at the same time,
  // mostly one.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> kept_;
};

// A prepared statement whose parameters are bound in order. A failed prepare or bind is
// kept and reported by the next step(), so callers check one result. One taken from a
// cache goes back to it, reset, when it ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // Keeps its own copy of the text, which is needed again as the key when the statement goes back.
  Statement(StatementCache& cache, std::string sql) : cache_(&cache), sql_(std::move(sql)) {
    stmt_ = cache.take(sql_, rc_);
  }
  // Only a statement that was prepared and bound without an error goes back; others are finalized,
  // which does nothing for null. A failed step() does not count, because it leaves rc_ alone. The
  // reset also ends a query that stopped after its first row, and clearing the bindings lets go of
  // copied values such as password hashes.
  ~Statement() {
    if (cache_ && stmt_ && rc_ == SQLITE_OK) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      cache_->give_back(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  // A copy would give back or finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // A null pointer would bind NULL, so an empty view is bound as an empty text.
  Statement& bind(std::string_view text) {
    const char* p = text.empty() ? "" : text.data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may end before step()
    // runs. Parameters count from 1, hence the increment before use.
    return keep(
        sqlite3_bind_text(stmt_, ++index_, p, static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Statement& bind(std::int64_t value) { return keep(sqlite3_bind_int64(stmt_, ++index_, value)); }
  Statement& bind_null() { return keep(sqlite3_bind_null(stmt_, ++index_)); }
  Statement& bind_blob(std::string_view data) {
    // A null pointer would bind NULL here as well, and the data column refuses NULL; a zero-length
    // blob stores an empty record as a value.
    if (data.empty()) return keep(sqlite3_bind_zeroblob(stmt_, ++index_, 0));
    return keep(sqlite3_bind_blob(stmt_, ++index_, data.data(), static_cast<int>(data.size()),
                                  SQLITE_TRANSIENT));
  }

  // Gives SQLITE_ROW while there is a row to read and SQLITE_DONE at the end. Anything else is an
  // error, perhaps one kept from preparing or binding.
  int step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
  // Makes the statement ready for another round of binds starting at the first parameter. A kept
  // error stays, so a statement that once failed to bind goes on failing.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }

  // Columns count from 0, and the readers below hold good only after step() gave SQLITE_ROW and
  // until the next step or reset.
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    // The pointer is fetched before the size because fetching the text may convert the value, and
    // the size must be that of the converted text. NULL reads as an empty string, so callers that
    // must tell the two apart ask is_null() first.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, column)) : std::string();
  }
  std::string blob(int column) const {
    // SQLite gives a null pointer for a zero-length blob too, so an empty record comes back as an
    // empty string.
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, column)) : std::string();
  }

 private:
  Statement& keep(int rc) {
    // The first error wins: a later bind that works must not hide it.
    if (rc_ == SQLITE_OK) rc_ = rc;
    return *this;
  }

  StatementCache* cache_ = nullptr;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  int index_ = 0;
};

// Runs one or more statements separated by semicolons and stops at the first that fails. What came
// before it stays done unless a transaction is open around the call.
UserResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return unexpected(db_error(db, "database error"));
  }
  return {};
}

// Rolls back unless committed, so an early return leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    // Also runs after a failed commit, as commit() clears the flag only on success. The rollback's
    // own result is ignored: a destructor has nobody to tell.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  UserResult<void> begin() {
    // IMMEDIATE takes the write lock at once, so waiting for another connection happens here,
    // before anything is read. A plain BEGIN would take it at the first write, which can fail if
    // the database has changed since the first read.
    auto r = exec(db_, "BEGIN IMMEDIATE");
    // A failed begin has nothing to roll back.
    open_ = r.has_value();
    return r;
  }
  UserResult<void> commit() {
    auto r = exec(db_, "COMMIT");
    if (r) open_ = false;
    return r;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Returns the first column of the first row; a query without a row counts as an error.
UserResult<std::int64_t> pragma_integer(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  if (st.step() != SQLITE_ROW) return unexpected(db_error(db, "cannot read the database"));
  return st.integer(0);
}

UserResult<Db> connect(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error, so a mistyped path does not leave a new,
  // empty database behind.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Owned before the result is looked at, because SQLite usually hands out a handle even when
  // opening fails, and that one must be closed too.
  Db db(raw);
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite had no memory for it; the reason then comes from the
    // code alone.
    std::string reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return unexpected(fail(Kind::io, "cannot open " + path.string() + ": " + reason));
  }
  // Turns on the detailed codes. add() compares with SQLITE_CONSTRAINT_UNIQUE and would otherwise
  // see only the general constraint error, and report a taken id as a database failure.
  sqlite3_extended_result_codes(db.get(), 1);
  // The host's command line may change accounts while the host runs.
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

// WAL with FULL sync makes each commit durable when it returns. secure_delete overwrites
// freed pages, so replaced password hashes and removed records do not linger in the file.
UserResult<void> configure(sqlite3* db) {
  Statement mode(db, "PRAGMA journal_mode = WAL");
  if (mode.step() != SQLITE_ROW || mode.text(0) != "wal") {
    return unexpected(db_error(db, "cannot switch the database to WAL"));
  }
  // SQLite applies foreign keys per connection and leaves them off by default. Without this line
  // the cascades in the tables would not run, and removing an account would leave its keys,
  // records and tokens for a later account with the same row number.
  return exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON");
}

// Only reads, so a file that belongs to something else is left as it was. The caller must
// therefore run it before configure().
UserResult<void> check_identity(sqlite3* db, const std::filesystem::path& path) {
  auto not_ours = fail(Kind::io, path.string() + " is not a host user database");
  auto id = pragma_integer(db, "PRAGMA application_id");
  if (!id) return unexpected(not_ours);
  auto version = pragma_integer(db, "PRAGMA user_version");
  auto tables =
      pragma_integer(db,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                     "('accounts', 'account_keys', 'user_records')");
  // The count is 3 only when all the original tables are there; account_tokens is left out because
  // a database may lack it until it is opened. The version has its own check below, so a real user
  // database with another number gets a message that says so.
  if (*id != kApplicationId || !version || !tables || *tables != 3) return unexpected(not_ours);
  if (*version != kSchemaVersion) {
    return unexpected(fail(Kind::io, path.string() + ": unsupported version " +
                                         std::to_string(*version) + " of the user database"));
  }
  return {};
}

// The tables and both marks go in with one commit, so a crash halfway leaves a file without marks,
// which check_identity() refuses, and never a marked one that lacks tables.
UserResult<void> make_schema(sqlite3* db) {
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  if (auto r = exec(db, kSchema); !r) return r;
  if (auto r = exec(db, kTokenSchema); !r) return r;
  std::string marks = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (auto r = exec(db, marks.c_str()); !r) return r;
  return tx.commit();
}

// A new file's name is durable only once its folder has been synced too.
UserResult<void> sync_folder(const std::filesystem::path& folder) {
  // A path such as "host.db" has an empty parent, which means the current folder, but open() needs
  // a name for it.
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // The reason is read before close(), which may set errno itself.
    std::string reason = std::generic_category().message(errno);
    if (fd >= 0) ::close(fd);
    return unexpected(fail(Kind::io, "cannot sync " + std::string(name) + ": " + reason));
  }
  ::close(fd);
  return {};
}

// Made with O_EXCL so two hosts initialising the same folder cannot both succeed, and
// owner-only because it holds password hashes (SQLite gives its -wal and -shm the same mode).
UserResult<void> make_empty_file(const std::filesystem::path& path) {
  // Leaves a file of zero bytes, which SQLite accepts as a new database; connect() can then open
  // it although it does not create files.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Copied at once, since building the message may change errno.
    int error = errno;
    Kind kind = error == EEXIST ? Kind::exists : Kind::io;
    return unexpected(fail(
        kind, "cannot create " + path.string() + ": " + std::generic_category().message(error)));
  }
  ::close(fd);
  return {};
}

// Cleans up after a failed create() and ignores its own errors, so the caller still reports the
// first one. Call it only for a file this process has just made, as it does not look at what it
// deletes.
void remove_database_files(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
}

// The settings come before the tables, so the commit that makes the tables is already a synced
// one. On failure the connection closes on return, before create() deletes the files.
UserResult<Db> make_database(const std::filesystem::path& path) {
  auto db = connect(path);
  if (!db) return db;
  if (auto r = configure(db->get()); !r) return unexpected(r.error());
  if (auto r = make_schema(db->get()); !r) return unexpected(r.error());
  if (auto r = sync_folder(path.parent_path()); !r) return unexpected(r.error());
  return db;
}

bool sodium_ready() {
  // Runs once, on first use, and the answer is kept, a failure too. sodium_init gives 1 when the
  // library was already set up, so only a negative result is an error.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex also writes a closing NUL and needs room for it: 32 bytes take a buffer of 65
  // characters, and pop_back() leaves 64.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

// Uses neither key nor salt, so the same token gives the same text each time and its row can be
// found by comparing for equality.
std::string token_hash(std::string_view token) {
  unsigned char hash[kTokenHashBytes];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return to_hex(hash, sizeof hash);
}

// Turns an id, in whatever case, into the row number that the other tables refer to. A missing
// account and a failed read give different kinds of error.
UserResult<std::int64_t> account_of(StatementCache& statements, std::string_view id) {
  Statement st(statements, "SELECT account FROM accounts WHERE id = ?");
  st.bind(id);
  int rc = st.step();
  if (rc == SQLITE_ROW) return st.integer(0);
  if (rc == SQLITE_DONE) return unexpected(account_missing(id));
  return unexpected(db_error(statements.db(), "cannot read the accounts"));
}

UserResult<std::vector<std::string>> keys_of(StatementCache& statements, std::int64_t account) {
  // The row order is the order in which add() inserted the keys, so they come back as they were
  // given.
  Statement st(statements, "SELECT key FROM account_keys WHERE account = ? ORDER BY rowid");
  st.bind(account);
  std::vector<std::string> keys;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) keys.push_back(st.text(0));
  // The loop also ends on an error; without this check a read that broke off would pass for a
  // complete, shorter list.
  if (rc != SQLITE_DONE) return unexpected(db_error(statements.db(), "cannot read the keys"));
  return keys;
}

// A short digest of the password hash: it tells a changed password from the one a session
// logged in under, without the hash itself being kept beside every session.
std::string password_stamp(const Statement& st, int column) {
  // No password gives an empty stamp, which no real one equals: 16 bytes make 32 hex characters.
  // The hash holds a random salt, so setting the same password again changes the stamp too.
  if (st.is_null(column)) return {};
  std::string hash = st.text(column);
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(hash.data()),
                     hash.size(), nullptr, 0);
  return to_hex(digest, sizeof digest);
}

// Reads the accounts that `st` yields as (account, id, flags, password hash) rows.
UserResult<std::vector<UserAccount>> read_accounts(StatementCache& statements, Statement& st) {
  std::vector<UserAccount> accounts;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    // The key query runs while st stands on its row. They are separate statements, so the columns
    // read below still belong to this account.
    auto keys = keys_of(statements, st.integer(0));
    if (!keys) return unexpected(keys.error());
    accounts.push_back({st.text(1), static_cast<std::uint16_t>(st.integer(2)), std::move(*keys),
                        !st.is_null(3), password_stamp(st, 3)});
  }
  if (rc != SQLITE_DONE) return unexpected(db_error(statements.db(), "cannot read the accounts"));
  return accounts;
}

// read_accounts() reads these columns by position, 0 to 3, so a change here needs the same change
// there. list() and find() add their own endings.
constexpr const char* kSelectAccounts = "SELECT account, id, flags, password_hash FROM accounts";

}  // namespace

// Counts bytes and looks only for ASCII control characters, so UTF-8 letters pass without a check
// that the text is valid UTF-8. Blanks are refused at the ends alone: "Sam O'Neil" passes, "ab "
// does not.
bool valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxUserIdBytes) return false;
  if (id.front() == ' ' || id.back() == ' ') return false;
  return std::none_of(id.begin(), id.end(), [](char c) { return is_control(c) || c == '|'; });
}

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  return std::none_of(key.begin(), key.end(), [](char c) { return is_control(c) || c == ' '; });
}

// The result holds the algorithm, its costs and a random salt, so it is all that a later check
// needs, and hashing one password twice gives two different texts. It costs noticeable time and 64
// MiB of memory, so callers do it before they open a transaction.
UserResult<std::string> hash_password(std::string_view password) {
  if (password.empty()) return unexpected(fail(Kind::bad_password, "the password is empty"));
  if (!sodium_ready()) return unexpected(fail(Kind::io, "cannot initialise libsodium"));
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return unexpected(fail(Kind::io, "cannot hash the password (out of memory)"));
  }
  return std::string(hash);
}

// Hashes the password again with the salt and costs found in the hash, so hashes made under other
// costs still match. A library that fails to start looks like a wrong password here, which is why
// verify() tests for that first.
bool password_matches(const std::string& hash, std::string_view password) {
  if (password.empty() || !sodium_ready()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

struct UserStore::Impl {
  // Members are made in the order they are declared, so db already holds the connection when the
  // cache asks for it; the parameter is empty by then.
  explicit Impl(Db connection) : db(std::move(connection)), statements(db.get()) {}
  Db db;
  StatementCache statements;  // ends before the connection does
};

UserStore::UserStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The store keeps ownership: the caller must not close the handle or use it after the store has
// ended.
sqlite3* UserStore::connection() {
  return impl_->db.get();
}
// Defined here because destroying the pointer needs the full definition of Impl, which only this
// file has.
UserStore::~UserStore() = default;

UserResult<std::unique_ptr<UserStore>> UserStore::create(const std::filesystem::path& path) {
  // Returns without cleaning up: when the name was taken, the file there is not ours to delete.
  if (auto r = make_empty_file(path); !r) return unexpected(r.error());
  auto db = make_database(path);
  if (!db) {
    remove_database_files(path);
    return unexpected(db.error());
  }
  auto impl = std::make_unique<Impl>(std::move(*db));
  return std::unique_ptr<UserStore>(new UserStore(std::move(impl)));
}

UserResult<std::unique_ptr<UserStore>> UserStore::open(const std::filesystem::path& path) {
  auto db = connect(path);
  if (!db) return unexpected(db.error());
  // Comes before configure(), since switching to WAL changes the file and a database of another
  // program must not be touched.
  if (auto r = check_identity(db->get(), path); !r) return unexpected(r.error());
  if (auto r = configure(db->get()); !r) return unexpected(r.error());
  if (auto r = exec(db->get(), kTokenSchema); !r) return unexpected(r.error());
  auto impl = std::make_unique<Impl>(std::move(*db));
  return std::unique_ptr<UserStore>(new UserStore(std::move(impl)));
}

UserResult<void> UserStore::add(std::string_view id, std::uint16_t flags,
                                const std::vector<std::string>& keys,
                                const std::optional<std::string>& password) {
  // Invalid ids and keys are not echoed: they may hold control characters.
  if (!valid_user_id(id)) return unexpected(fail(Kind::bad_user_id, "invalid user id"));
  // All keys are checked before anything is written, so one bad key refuses the whole account.
  for (const auto& key : keys) {
    if (!valid_key(key)) return unexpected(fail(Kind::bad_key, "invalid key"));
  }
  // Stays empty for an account without a password, which is then stored as NULL. Hashing happens
  // before the transaction because it is slow and would keep other connections from writing
  // meanwhile.
  std::optional<std::string> hash;
  if (password) {
    auto made = hash_password(*password);
    if (!made) return unexpected(made.error());
    hash = std::move(*made);
  }

  sqlite3* db = impl_->db.get();
  // Declared before the statements, so on an early return they are reset first and the rollback
  // comes last.
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  Statement account(impl_->statements,
                    "INSERT INTO accounts (id, password_hash, flags) VALUES (?, ?, ?)");
  account.bind(id);
  if (hash) {
    account.bind(*hash);
  } else {
    account.bind_null();
  }
  account.bind(std::int64_t{flags});
  int rc = account.step();
  // The only UNIQUE column here is the id, compared ignoring case, so with "Bob" present "bOB"
  // ends here.
  if (rc == SQLITE_CONSTRAINT_UNIQUE) {
    return unexpected(fail(Kind::exists, "user \"" + std::string(id) + "\" already exists"));
  }
  if (rc != SQLITE_DONE) return unexpected(db_error(db, "cannot add the user"));

  // Must be read before the keys go in, as each inserted key row replaces this number with its
  // own.
  std::int64_t row = sqlite3_last_insert_rowid(db);
  // OR IGNORE passes over a key the account already has, so a list of "Read", "WRITE", "read"
  // stores two keys and still succeeds.
  Statement key_row(impl_->statements,
                    "INSERT OR IGNORE INTO account_keys (account, key) VALUES (?, ?)");
  for (const auto& key : keys) {
    // One statement serves all the keys; without the reset, the second round would bind past the
    // last parameter.
    key_row.reset();
    if (key_row.bind(row).bind(key).step() != SQLITE_DONE) {
      return unexpected(db_error(db, "cannot add the user's keys"));
    }
  }
  return tx.commit();
}

// One statement is a transaction of its own, and the cascades take the account's keys, records and
// tokens with it.
UserResult<void> UserStore::remove(std::string_view id) {
  sqlite3* db = impl_->db.get();
  Statement st(impl_->statements, "DELETE FROM accounts WHERE id = ?");
  if (st.bind(id).step() != SQLITE_DONE) return unexpected(db_error(db, "cannot remove the user"));
  // Counts only rows of accounts, not those the cascades delete, so 0 means there was no such
  // user.
  if (sqlite3_changes(db) == 0) return unexpected(account_missing(id));
  return {};
}

UserResult<void> UserStore::set_password(std::string_view id, std::string_view password) {
  // An empty password is refused before the account is looked up, so it gives bad_password even
  // for an unknown user.
  auto hash = hash_password(password);
  if (!hash) return unexpected(hash.error());
  sqlite3* db = impl_->db.get();
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  Statement st(impl_->statements, "UPDATE accounts SET password_hash = ? WHERE id = ?");
  if (st.bind(*hash).bind(id).step() != SQLITE_DONE) {
    return unexpected(db_error(db, "cannot set the password"));
  }
  // Read before revoke_tokens(), whose own DELETE would replace the count.
  if (sqlite3_changes(db) == 0) return unexpected(account_missing(id));
  // Whoever remembered a login under the old password must give the new one.
  if (auto r = revoke_tokens(id); !r) return r;
  return tx.commit();
}

UserResult<std::vector<UserAccount>> UserStore::list() {
  // The column's collation applies to the order as well, so "alice" comes before "Bob".
  Statement st(impl_->statements, std::string(kSelectAccounts) + " ORDER BY id");
  return read_accounts(impl_->statements, st);
}

UserResult<UserAccount> UserStore::find(std::string_view id) {
  Statement st(impl_->statements, std::string(kSelectAccounts) + " WHERE id = ?");
  st.bind(id);
  auto accounts = read_accounts(impl_->statements, st);
  if (!accounts) return unexpected(accounts.error());
  if (accounts->empty()) return unexpected(account_missing(id));
  // Ids are unique, so there is at most one.
  return std::move(accounts->front());
}

// Answers false for a wrong password, an empty one, or an account that has none; an unknown user
// or a failed read is an error, so callers must check the result before the bool.
UserResult<bool> UserStore::verify(std::string_view id, std::string_view password) {
  sqlite3* db = impl_->db.get();
  Statement st(impl_->statements, "SELECT password_hash FROM accounts WHERE id = ?");
  int rc = st.bind(id).step();
  if (rc == SQLITE_DONE) return unexpected(account_missing(id));
  if (rc != SQLITE_ROW) return unexpected(db_error(db, "cannot read the accounts"));
  // Decided without hashing, as there is nothing to compare.
  if (st.is_null(0) || password.empty()) return false;
  if (!sodium_ready()) return unexpected(fail(Kind::io, "cannot initialise libsodium"));
  return password_matches(st.text(0), password);
}

// Three answers: an error for an unknown user, an empty optional for an account without a
// password, and otherwise the stored hash. The query has the same text as the one in verify(), so
// both share a kept statement.
UserResult<std::optional<std::string>> UserStore::password_hash(std::string_view id) {
  sqlite3* db = impl_->db.get();
  Statement st(impl_->statements, "SELECT password_hash FROM accounts WHERE id = ?");
  int rc = st.bind(id).step();
  if (rc == SQLITE_DONE) return unexpected(account_missing(id));
  if (rc != SQLITE_ROW) return unexpected(db_error(db, "cannot read the accounts"));
  if (st.is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(st.text(0));
}

// The caller gets the token itself just this once, since the database keeps only its hash and
// cannot give it back. Earlier tokens stay valid: each call adds a row.
UserResult<std::string> UserStore::issue_token(std::string_view id) {
  if (!sodium_ready()) return unexpected(fail(Kind::io, "cannot initialise libsodium"));
  sqlite3* db = impl_->db.get();
  auto account = account_of(impl_->statements, id);
  if (!account) return unexpected(account.error());
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = to_hex(bytes, sizeof bytes);
  // Wipes the raw bytes from the stack; the hex copy lives on in the returned string.
  sodium_memzero(bytes, sizeof bytes);
  Statement st(impl_->statements, "INSERT INTO account_tokens (account, hash) VALUES (?, ?)");
  if (st.bind(*account).bind(token_hash(token)).step() != SQLITE_DONE) {
    return unexpected(db_error(db, "cannot store the token"));
  }
  return token;
}

// An unknown user gives false here, not not_found as in verify(). The join ties the token to the
// account, so a token of alice does not pass for bob.
UserResult<bool> UserStore::verify_token(std::string_view id, std::string_view token) {
  // A token has 64 characters, so another length is refused without a query.
  if (token.size() != 2 * kTokenBytes) return false;
  sqlite3* db = impl_->db.get();
  Statement st(impl_->statements,
               "SELECT 1 FROM account_tokens JOIN accounts USING (account) "
               "WHERE accounts.id = ? AND account_tokens.hash = ?");
  int rc = st.bind(id).bind(token_hash(token)).step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(db_error(db, "cannot read the tokens"));
}

// A token that is not stored counts as revoked: deleting no row is still a success.
UserResult<void> UserStore::revoke_token(std::string_view token) {
  sqlite3* db = impl_->db.get();
  Statement st(impl_->statements, "DELETE FROM account_tokens WHERE hash = ?");
  if (st.bind(token_hash(token)).step() != SQLITE_DONE) {
    return unexpected(db_error(db, "cannot revoke the token"));
  }
  return {};
}

// Opens no transaction of its own because set_password() calls it inside one, and SQLite does not
// nest BEGIN.
UserResult<void> UserStore::revoke_tokens(std::string_view id) {
  sqlite3* db = impl_->db.get();
  auto account = account_of(impl_->statements, id);
  if (!account) return unexpected(account.error());
  Statement st(impl_->statements, "DELETE FROM account_tokens WHERE account = ?");
  if (st.bind(*account).step() != SQLITE_DONE) {
    return unexpected(db_error(db, "cannot revoke the tokens"));
  }
  return {};
}

UserResult<std::optional<std::string>> UserStore::read_record(std::string_view id,
                                                              std::string_view name) {
  sqlite3* db = impl_->db.get();
  auto account = account_of(impl_->statements, id);
  if (!account) return unexpected(account.error());
  Statement st(impl_->statements, "SELECT data FROM user_records WHERE account = ? AND name = ?");
  int rc = st.bind(*account).bind(name).step();
  // The account exists but has no record of that name, which is an answer and not an error.
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return unexpected(db_error(db, "cannot read the user's record"));
  return std::optional<std::string>(st.blob(0));
}

UserResult<void> UserStore::write_record(std::string_view id, std::string_view name,
                                         std::string_view data, const RecordLimits& limits) {
  sqlite3* db = impl_->db.get();
  // The count and the write in one transaction: two connections writing at once cannot both
  // take the last room.
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  // Looked up inside the transaction, so another connection cannot remove the account between this
  // and the write.
  auto account = account_of(impl_->statements, id);
  if (!account) return unexpected(account.error());
  // A record that replaces one of the same name counts only once, with its new size.
  Statement others(impl_->statements,
                   "SELECT count(*), coalesce(sum(length(data)), 0) FROM user_records "
                   "WHERE account = ? AND name <> ?");
  if (others.bind(*account).bind(name).step() != SQLITE_ROW)
    return unexpected(db_error(db, "cannot read the user's records"));
  // With no other records both numbers are 0; sum() alone would give NULL. The data is stored as
  // blobs, so length() counts bytes.
  auto count = static_cast<std::uint64_t>(others.integer(0));
  auto bytes = static_cast<std::uint64_t>(others.integer(1));
  // The new record must fit beside the others: with a limit of 100 bytes and 30 new ones, 70 bytes
  // of others pass and 71 do not. Testing the new size first keeps the subtraction from going
  // below zero and wrapping, and subtracting avoids a sum that could overflow.
  if (count >= limits.records || data.size() > limits.bytes || bytes > limits.bytes - data.size())
    return unexpected(fail(Kind::limit, "the host keeps at most " + std::to_string(limits.records) +
                                            " records of " + std::to_string(limits.bytes) +
                                            " bytes together for " + "one user"));
  // Inserts or replaces in one statement. Names match ignoring case, and a replaced record keeps
  // the spelling of its first write, as only the data is updated.
  Statement st(impl_->statements,
               "INSERT INTO user_records (account, name, data) VALUES (?, ?, ?) "
               "ON CONFLICT (account, name) DO UPDATE SET data = excluded.data");
  if (st.bind(*account).bind(name).bind_blob(data).step() != SQLITE_DONE) {
    return unexpected(db_error(db, "cannot write the user's record"));
  }
  return tx.commit();
}

}  // namespace pw::host
