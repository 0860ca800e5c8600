// The host's accounts: user ids, Argon2id password hashes, the administrator flag and the
// keys each user holds, in the host's own SQLite database. User ids are unique regardless
// of letter case. Passwords and login tokens are never stored, logged or returned; only their
// hashes are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"

struct sqlite3;

namespace pw::host {

struct UserError {
  enum class Kind { io, bad_user_id, exists, not_found, bad_password, bad_key, limit };
  Kind kind = Kind::io;
  std::string message;
};

template <class T>
using UserResult = Expected<T, UserError>;

struct UserAccount {
  std::string id;           // as written when the account was made
  std::uint16_t flags = 0;  // bit 0: administrator
  std::vector<std::string> keys;
  bool has_password = false;
  // Changes whenever the password is set: a session that logged in under another stamp
  // logged in with credentials that no longer hold.
  std::string password_stamp;
};

// How much the host keeps for one user's client programs.
struct RecordLimits {
  std::uint64_t records = UINT64_MAX;
  std::uint64_t bytes = UINT64_MAX;
};

// 1 to 29 bytes, none of them a control character (TAB, CR, LF included) or "|", with no
// blank at either end.
bool valid_user_id(std::string_view id);
// 1 to 32 bytes, none of them a control character or a blank.
bool valid_key(std::string_view key);

// An Argon2id hash of `password` in libsodium's string form (slow on purpose).
UserResult<std::string> hash_password(std::string_view password);
// true when `password` matches a hash made by hash_password. Safe on any thread, so that the
// slow check can run away from the thread that owns the store.
bool password_matches(const std::string& hash, std::string_view password);

// One connection to the database; use it from one thread at a time.
class UserStore {
 public:
  // Makes a new database readable by its owner only; fails (exists) when `path` exists.
  static UserResult<std::unique_ptr<UserStore>> create(const std::filesystem::path& path);
  static UserResult<std::unique_ptr<UserStore>> open(const std::filesystem::path& path);
  ~UserStore();

  // Keys that differ only in letter case are held once. Without a password the account
  // cannot log in until one is set.
  UserResult<void> add(std::string_view id, std::uint16_t flags,
                       const std::vector<std::string>& keys,
                       const std::optional<std::string>& password);
  UserResult<void> remove(std::string_view id);
  UserResult<void> set_password(std::string_view id, std::string_view password);
  UserResult<std::vector<UserAccount>> list();
  // The account, found regardless of letter case.
  UserResult<UserAccount> find(std::string_view id);
  // true when the account exists, has a password and `password` matches it.
  UserResult<bool> verify(std::string_view id, std::string_view password);
  // The account's password hash, for password_matches; none when it has no password.
  UserResult<std::optional<std::string>> password_hash(std::string_view id);

  // Login tokens ("remember me"): a new random token for the account, returned once; the
  // store keeps only its BLAKE2b hash. Setting a password or removing the account revokes
  // all of the account's tokens.
  UserResult<std::string> issue_token(std::string_view id);
  // true when `token` was issued to the account (found regardless of letter case) and not
  // revoked.
  UserResult<bool> verify_token(std::string_view id, std::string_view token);
  UserResult<void> revoke_token(std::string_view token);
  UserResult<void> revoke_tokens(std::string_view id);

  // The store's own connection, for watching the database for commits of other connections
  // (CommitWatch); it lives as long as the store.
  sqlite3* connection();

  // Per-user records that the host keeps for client programs, by name ("config", ...).
  UserResult<std::optional<std::string>> read_record(std::string_view id, std::string_view name);
  // Fails (limit) when the user would have more records, or more bytes in them together,
  // than `limits` allow.
  UserResult<void> write_record(std::string_view id, std::string_view name, std::string_view data,
                                const RecordLimits& limits = {});

 private:
  struct Impl;
  explicit UserStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::host
