#include "records/record_file.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "penwright/base/log.h"
#include "records/commit_watch.h"
#include "records/lookup_cache.h"
#include "records/record_sql.h"

namespace pw::host {
namespace {

// Bounds what one record file remembers of its exact lookups: some 30 000 catalogue records.
constexpr std::size_t kLookupCacheBytes = 16 << 20;
// How many rows a scan reads on past the one asked for (see read_ahead()).
constexpr int kReadAhead = 32;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

RecordError error(RecordError::Kind kind, std::string message) {
  return RecordError{kind, std::move(message)};
}

RecordError sqlite_error(sqlite3* db, std::string_view what,
                         RecordError::Kind kind = RecordError::Kind::io) {
  return error(kind, std::string(what) + ": " + sqlite3_errmsg(db));
}

// A file that is not an SQLite database, or one whose tables are not ours, is a format
// error rather than an I/O error: retrying will not help.
RecordError::Kind kind_of(int rc) {
  int primary = rc & 0xff;
  return (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR)
             ? RecordError::Kind::format
             : RecordError::Kind::io;
}

RecordResult<void> exec(sqlite3* db, const std::string& sql, std::string_view what) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return pw::unexpected(sqlite_error(db, what, kind_of(rc)));
  return {};
}

RecordResult<Statement> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    return pw::unexpected(sqlite_error(db, "cannot prepare \"" + sql + "\"", kind_of(rc)));
  }
  return Statement(raw);
}

RecordResult<void> run(sqlite3* db, sqlite3_stmt* s, std::string_view what) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    sqlite3_reset(s);
    return {};
  }
  RecordError e = sqlite_error(db, what, kind_of(rc));
  sqlite3_reset(s);
  return pw::unexpected(std::move(e));
}

RecordResult<sqlite3_int64> query_int(sqlite3* db, const std::string& sql) {
  auto s = prepare(db, sql);
  if (!s) return pw::unexpected(s.error());
  int rc = sqlite3_step(s->get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s->get(), 0);
  if (rc == SQLITE_DONE) return pw::unexpected(error(RecordError::Kind::format, "no row: " + sql));
  return pw::unexpected(sqlite_error(db, sql, kind_of(rc)));
}

// The length of a part's text: up to its terminator, or the whole width without one.
std::size_t text_length(const char* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width;
}

// Records are mostly zero at their end (group records above all), so only the bytes up to
// the last non-zero one are stored.
std::size_t stored_length(const unsigned char* record, std::size_t length) {
  while (length > 0 && record[length - 1] == 0) --length;
  return length;
}

RecordResult<void> check_definition(std::size_t record_length,
                                    const std::vector<KeyDefinition>& keys) {
  if (record_length == 0 || record_length > INT_MAX) {
    return pw::unexpected(
        error(RecordError::Kind::bad_argument,
              "record length " + std::to_string(record_length) + " is out of range"));
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string which = "key " + std::to_string(k);
    if (keys[k].parts.empty()) {
      return pw::unexpected(error(RecordError::Kind::bad_argument, which + " has no parts"));
    }
    for (const KeyPart& part : keys[k].parts) {
      if (part.width == 0 || part.offset >= record_length ||
          part.width > record_length - part.offset) {
        return pw::unexpected(error(RecordError::Kind::bad_argument,
                                    which + " has a part (" + std::to_string(part.width) + "@" +
                                        std::to_string(part.offset) + ") outside the record of " +
                                        std::to_string(record_length) + " bytes"));
      }
    }
  }
  return {};
}

// One connection per file, used from one thread at a time (the record file has a current
// record, so it could not be shared anyway): no SQLite mutex on the lookup path.
RecordResult<Db> open_db(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string message = "cannot open record file " + path.string() + ": " +
                          (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return pw::unexpected(error(RecordError::Kind::io, std::move(message)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

// A write is durable once COMMIT returns: the WAL is synced at every commit. The map only
// serves reads of the database file itself (SQLite writes through it only when built to,
// which it is not here: the WAL and the checkpoints go by write calls and fsync as before);
// pages still in the WAL are read from it by read calls.
RecordResult<void> configure(sqlite3* db, const RecordFileTuning& tuning) {
  auto mode = prepare(db, "PRAGMA journal_mode=WAL");
  if (!mode) return pw::unexpected(mode.error());
  int rc = sqlite3_step(mode->get());
  if (rc != SQLITE_ROW) {
    return pw::unexpected(sqlite_error(db, "cannot set the journal mode", kind_of(rc)));
  }
  const auto* text = sqlite3_column_text(mode->get(), 0);
  if (!text || std::string_view(reinterpret_cast<const char*>(text)) != "wal") {
    return pw::unexpected(error(RecordError::Kind::io, "the record file cannot use a WAL"));
  }
  if (auto sync = exec(db, "PRAGMA synchronous=FULL", "cannot set synchronous mode"); !sync)
    return sync;
  // A negative cache size counts KiB rather than pages.
  if (auto cache = exec(db, "PRAGMA cache_size=-" + std::to_string(tuning.cache_bytes / 1024),
                        "cannot set the cache size");
      !cache)
    return cache;
  return exec(db, "PRAGMA mmap_size=" + std::to_string(tuning.map_bytes),
              "cannot set the memory map's size");
}

RecordResult<void> write_schema(sqlite3* db, std::size_t record_length,
                                const std::vector<KeyDefinition>& keys) {
  std::string sql = "PRAGMA application_id=" + std::to_string(record_sql::kApplicationId) +
                    ";PRAGMA user_version=" + std::to_string(record_sql::kFormatVersion) + ";" +
                    record_sql::create_meta_tables() + "INSERT INTO record_file VALUES(" +
                    std::to_string(record_length) + ");" + record_sql::create_records_table(keys) +
                    ";";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    sql +=
        "INSERT INTO keys VALUES(" + std::to_string(k) + "," + (keys[k].unique ? "1" : "0") + ");";
    for (std::size_t p = 0; p < keys[k].parts.size(); ++p) {
      const KeyPart& part = keys[k].parts[p];
      sql += "INSERT INTO key_parts VALUES(" + std::to_string(k) + "," + std::to_string(p) + "," +
             std::to_string(part.offset) + "," + std::to_string(part.width) + ");";
    }
    sql += record_sql::create_key_index(k, keys[k]) + ";";
  }
  // One transaction: a file that exists is either complete or has no tables at all.
  return exec(db, "BEGIN;" + sql + "COMMIT;", "cannot create the record file's tables");
}

RecordResult<void> check_identity(sqlite3* db, const std::filesystem::path& path) {
  auto id = query_int(db, "PRAGMA application_id");
  if (!id) {
    return pw::unexpected(error(
        id.error().kind, path.string() + " is not a record file (" + id.error().message + ")"));
  }
  auto version = query_int(db, "PRAGMA user_version");
  if (!version) return pw::unexpected(version.error());
  if (*id != record_sql::kApplicationId || *version != record_sql::kFormatVersion) {
    return pw::unexpected(
        error(RecordError::Kind::format, path.string() + " is not a record file of this host"));
  }
  return {};
}

RecordResult<std::vector<KeyDefinition>> read_keys(sqlite3* db) {
  auto keys_stmt = prepare(db, "SELECT key_number, is_unique FROM keys ORDER BY key_number");
  if (!keys_stmt) return pw::unexpected(keys_stmt.error());
  std::vector<KeyDefinition> keys;
  int rc;
  while ((rc = sqlite3_step(keys_stmt->get())) == SQLITE_ROW) {
    if (sqlite3_column_int64(keys_stmt->get(), 0) != static_cast<sqlite3_int64>(keys.size())) {
      return pw::unexpected(error(RecordError::Kind::format, "the key numbers have gaps"));
    }
    keys.push_back(KeyDefinition{{}, sqlite3_column_int(keys_stmt->get(), 1) != 0});
  }
  if (rc != SQLITE_DONE) return pw::unexpected(sqlite_error(db, "cannot read the keys"));

  auto parts_stmt =
      prepare(db,
              "SELECT key_number, part_number, part_offset, part_width FROM key_parts "
              "ORDER BY key_number, part_number");
  if (!parts_stmt) return pw::unexpected(parts_stmt.error());
  sqlite3_stmt* s = parts_stmt->get();
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    sqlite3_int64 key = sqlite3_column_int64(s, 0);
    sqlite3_int64 part = sqlite3_column_int64(s, 1);
    sqlite3_int64 offset = sqlite3_column_int64(s, 2);
    sqlite3_int64 width = sqlite3_column_int64(s, 3);
    if (key < 0 || key >= static_cast<sqlite3_int64>(keys.size()) ||
        part != static_cast<sqlite3_int64>(keys[key].parts.size()) || offset < 0 ||
        offset > UINT32_MAX || width < 0 || width > UINT32_MAX) {
      return pw::unexpected(error(RecordError::Kind::format, "the key parts are inconsistent"));
    }
    keys[key].parts.push_back(KeyPart{static_cast<uint32_t>(offset), static_cast<uint32_t>(width)});
  }
  if (rc != SQLITE_DONE) return pw::unexpected(sqlite_error(db, "cannot read the key parts"));
  return keys;
}

RecordResult<std::size_t> read_record_length(sqlite3* db) {
  auto length = query_int(db, "SELECT record_length FROM record_file");
  if (!length) return pw::unexpected(length.error());
  if (*length <= 0) {
    return pw::unexpected(error(RecordError::Kind::format, "the stored record length is invalid"));
  }
  return static_cast<std::size_t>(*length);
}

void remove_database_files(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
}

}  // namespace

struct RecordFile::Impl {
  struct KeyStatements {
    Statement equal;
    Statement greater;
    Statement scan;  // unique keys only
  };

  Db db;  // declared first: closed after every statement is finalized
  std::size_t record_length = 0;
  std::vector<KeyDefinition> keys;
  std::vector<std::size_t> key_widths;
  std::vector<KeyStatements> finds;
  Statement insert, update, remove, begin, begin_read, commit, rollback, count, first_read, reread;
  std::size_t part_count = 0;
  sqlite3_int64 current = 0;
  bool has_current = false;
  // The current record's stored bytes as its lookup read them (perhaps in an older snapshot):
  // a write to it goes ahead only while the row still holds them. A record answered from the
  // lookup cache is not copied (most are only read): `current_view` shows it in the cache
  // until the cache is about to change (see hold_current), else it shows current_bytes.
  std::string current_bytes;
  std::string_view current_view;
  bool current_in_cache = false;
  // The "get greater" still open for going on: its key, and the part texts of the row it
  // read last (each followed by a zero byte).
  int scan_key = -1;
  std::string scan_last;
  // A read transaction opened by begin_snapshot() that no write has joined yet.
  bool snapshot = false;
  // Marked just before the snapshot began, so that the snapshot is at least as new as the mark.
  CommitWatch watch;
  // Exact-key lookups as SQLite answered them in a snapshot of the committed database whose
  // WAL-index header is `lookups_of`; they answer again in every snapshot of that same
  // database (`lookups_usable`, only ever true while a snapshot is open), and go when it
  // changes.
  LookupCache lookups{kLookupCacheBytes};
  std::optional<CommitWatch::Header> lookups_of;
  bool lookups_usable = false;
  // The "greater" lookup that would go on from the row the last one returned.
  std::string walk_next;

  ~Impl() {
    // Work that was never committed was never answered: dropping it is what a crash would do.
    if (db && !sqlite3_get_autocommit(db.get())) {
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  RecordResult<void> prepare_all();
  RecordResult<void> begin_write();
  void end_snapshot();
  void adopt_lookups();
  void forget_lookups();
  RecordResult<bool> scan_greater(int key_number, const char* key, void* out);
  bool continues_scan(int key_number, const char* key) const;
  void bind_key(sqlite3_stmt* s, int key_number, const char* key,
                sqlite3_destructor_type keep = SQLITE_STATIC) const;
  void end_scan();
  RecordResult<bool> read_row(sqlite3_stmt* s, void* out);
  RecordResult<bool> find_equal(int key_number, const char* key, void* out);
  void start_cache_key(LookupCache::Kind kind, int key_number, const char* key);
  void remember(sqlite3_stmt* s, bool found, std::string_view position);
  void read_ahead(int key_number);
  void set_walk(int key_number, std::string_view position);
  void read_scan_position(int key_number, sqlite3_stmt* s);
  bool answer_from_cache(const LookupCache::Entry& entry, void* out);
  void set_current_bytes(const void* data, std::size_t length);
  void hold_current();
  void bind_record(sqlite3_stmt* s, const unsigned char* record) const;
  RecordResult<void> write(sqlite3_stmt* s, std::string_view what);
  RecordResult<void> check_current_unchanged();
};

// Inside the write transaction: the row that the current record was read from still holds
// what was read, so that a write built on it overwrites no other connection's change (nor a
// row that took a deleted row's id).
RecordResult<void> RecordFile::Impl::check_current_unchanged() {
  sqlite3_bind_int64(reread.get(), 1, current);
  int rc = sqlite3_step(reread.get());
  bool same = rc == SQLITE_ROW &&
              std::string_view(static_cast<const char*>(sqlite3_column_blob(reread.get(), 0)),
                               static_cast<std::size_t>(sqlite3_column_bytes(reread.get(), 0))) ==
                  current_view;
  sqlite3_reset(reread.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return pw::unexpected(sqlite_error(db.get(), "cannot read the current record again"));
  if (same) return {};
  has_current = false;
  return pw::unexpected(error(RecordError::Kind::no_current_record,
                              "the current record was changed since it was read"));
}

RecordResult<void> RecordFile::Impl::prepare_all() {
  sqlite3* d = db.get();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto equal = prepare(d, record_sql::find(k, keys[k], Lookup::equal));
    if (!equal) return pw::unexpected(equal.error());
    auto greater = prepare(d, record_sql::find(k, keys[k], Lookup::greater));
    if (!greater) return pw::unexpected(greater.error());
    Statement scan;
    if (keys[k].unique) {
      auto prepared = prepare(d, record_sql::scan(k, keys[k]));
      if (!prepared) return pw::unexpected(prepared.error());
      scan = std::move(*prepared);
    }
    finds.push_back(KeyStatements{std::move(*equal), std::move(*greater), std::move(scan)});
    std::size_t width = 0;
    for (const KeyPart& part : keys[k].parts) width += part.width;
    key_widths.push_back(width);
    part_count += keys[k].parts.size();
  }
  const std::pair<Statement*, std::string> statements[] = {
      {&insert, record_sql::insert(keys)},
      {&update, record_sql::update(keys)},
      {&remove, "DELETE FROM records WHERE id = ?1"},
      {&begin, "BEGIN IMMEDIATE"},
      {&begin_read, "BEGIN DEFERRED"},
      {&commit, "COMMIT"},
      {&rollback, "ROLLBACK"},
      {&count, "SELECT count(*) FROM records"},
      {&first_read, "SELECT record_length FROM record_file"},
      {&reread, "SELECT data FROM records WHERE id = ?1"},
  };
  for (const auto& [target, sql] : statements) {
    auto s = prepare(d, sql);
    if (!s) return pw::unexpected(s.error());
    *target = std::move(*s);
  }
  return {};
}

// A write never joins the shared read transaction: its snapshot may be older than another
// process's last commit, which would make the write fail. The write starts afresh instead.
RecordResult<void> RecordFile::Impl::begin_write() {
  end_scan();
  forget_lookups();
  if (snapshot) end_snapshot();
  if (!sqlite3_get_autocommit(db.get())) return {};
  return run(db.get(), begin.get(), "cannot begin a transaction");
}

void RecordFile::Impl::end_snapshot() {
  if (!snapshot) return;
  snapshot = false;
  lookups_usable = false;
  watch.forget();
  end_scan();
  if (sqlite3_get_autocommit(db.get())) return;
  if (auto ended = run(db.get(), commit.get(), "cannot end a read transaction"); !ended) {
    log::error(ended.error().message);
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// The lookups remembered serve the snapshot just begun only if it reads the database they were
// made in. The mark was taken before the transaction began, and SQLite takes the snapshot when
// the transaction first reads: the header still being the mark's once that read is done
// proves that the snapshot is the marked database. Else the snapshot may be newer than the
// mark, and nothing is remembered of it.
void RecordFile::Impl::adopt_lookups() {
  lookups_usable = false;
  const CommitWatch::Header* marked = watch.marked_header();
  bool read = marked && sqlite3_step(first_read.get()) == SQLITE_ROW;
  sqlite3_reset(first_read.get());
  if (!read || watch.changed_since_mark()) return forget_lookups();
  if (lookups_of != *marked) {
    hold_current();
    lookups.clear();
    lookups_of = *marked;
  }
  lookups_usable = true;
}

void RecordFile::Impl::forget_lookups() {
  hold_current();
  lookups.clear();
  lookups_of.reset();
  lookups_usable = false;
}

// Binds every key part's text, then the record's stored bytes. SQLITE_STATIC: `record`
// outlives the statement's step, and the statement is reset before returning.
void RecordFile::Impl::bind_record(sqlite3_stmt* s, const unsigned char* record) const {
  int param = 1;
  for (const KeyDefinition& def : keys) {
    for (const KeyPart& part : def.parts) {
      const char* field = reinterpret_cast<const char*>(record) + part.offset;
      sqlite3_bind_text(s, param++, field, static_cast<int>(text_length(field, part.width)),
                        SQLITE_STATIC);
    }
  }
  // A non-null pointer keeps an all-zero record an empty blob rather than NULL.
  sqlite3_bind_blob(s, param, record, static_cast<int>(stored_length(record, record_length)),
                    SQLITE_STATIC);
}

RecordResult<void> RecordFile::Impl::write(sqlite3_stmt* s, std::string_view what) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s);
    return {};
  }
  RecordError e = sqlite_error(db.get(), what);
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
    e.kind = RecordError::Kind::duplicate_key;
  }
  sqlite3_reset(s);
  return pw::unexpected(std::move(e));
}

RecordFile::RecordFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordFile::~RecordFile() = default;

RecordResult<std::unique_ptr<RecordFile>> RecordFile::create(const std::filesystem::path& path,
                                                             std::size_t record_length,
                                                             std::vector<KeyDefinition> keys,
                                                             RecordFileTuning tuning) {
  if (auto checked = check_definition(record_length, keys); !checked) {
    return pw::unexpected(checked.error());
  }
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    return pw::unexpected(
        error(RecordError::Kind::io, "cannot create record file " + path.string() + ": " +
                                         (ec ? ec.message() : "it already exists")));
  }
  auto db = open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return pw::unexpected(db.error());
  auto impl = std::make_unique<Impl>();
  impl->db = std::move(*db);
  impl->record_length = record_length;
  impl->keys = std::move(keys);
  auto made = configure(impl->db.get(), tuning);
  if (made) made = write_schema(impl->db.get(), record_length, impl->keys);
  if (made) made = impl->prepare_all();
  if (!made) {
    impl.reset();
    remove_database_files(path);
    return pw::unexpected(made.error());
  }
  return std::unique_ptr<RecordFile>(new RecordFile(std::move(impl)));
}

RecordResult<std::unique_ptr<RecordFile>> RecordFile::open(const std::filesystem::path& path,
                                                           std::size_t record_length,
                                                           RecordFileTuning tuning) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return pw::unexpected(error(RecordError::Kind::io,
                                "cannot open record file " + path.string() + ": no such file"));
  }
  auto db = open_db(path, SQLITE_OPEN_READWRITE);
  if (!db) return pw::unexpected(db.error());
  auto impl = std::make_unique<Impl>();
  impl->db = std::move(*db);
  sqlite3* d = impl->db.get();
  if (auto identity = check_identity(d, path); !identity) {
    return pw::unexpected(identity.error());
  }
  if (auto configured = configure(d, tuning); !configured)
    return pw::unexpected(configured.error());
  auto stored = read_record_length(d);
  if (!stored) return pw::unexpected(stored.error());
  if (*stored != record_length) {
    return pw::unexpected(error(RecordError::Kind::format,
                                path.string() + " holds records of " + std::to_string(*stored) +
                                    " bytes, not " + std::to_string(record_length)));
  }
  auto keys = read_keys(d);
  if (!keys) return pw::unexpected(keys.error());
  if (auto checked = check_definition(*stored, *keys); !checked) {
    return pw::unexpected(error(RecordError::Kind::format, checked.error().message));
  }
  impl->record_length = *stored;
  impl->keys = std::move(*keys);
  if (auto prepared = impl->prepare_all(); !prepared) return pw::unexpected(prepared.error());
  return std::unique_ptr<RecordFile>(new RecordFile(std::move(impl)));
}

std::size_t RecordFile::record_length() const {
  return impl_->record_length;
}
std::size_t RecordFile::key_count() const {
  return impl_->keys.size();
}

std::size_t RecordFile::key_width(int key_number) const {
  if (key_number < 0 || static_cast<std::size_t>(key_number) >= impl_->keys.size()) return 0;
  return impl_->key_widths[key_number];
}

// The hot path of the catalogue: bind, one step, copy, reset.
RecordResult<bool> RecordFile::find(int key_number, Lookup how, const void* key, void* out) {
  Impl& m = *impl_;
  if (key_number < 0 || static_cast<std::size_t>(key_number) >= m.keys.size() || !key) {
    return pw::unexpected(error(RecordError::Kind::bad_argument,
                                "no key " + std::to_string(key_number) + " or no key buffer"));
  }
  const char* key_text = static_cast<const char*>(key);
  if (how == Lookup::equal) return m.find_equal(key_number, key_text, out);
  if (m.finds[key_number].scan) return m.scan_greater(key_number, key_text, out);
  sqlite3_stmt* s = m.finds[key_number].greater.get();
  m.bind_key(s, key_number, key_text);
  auto found = m.read_row(s, out);
  sqlite3_reset(s);
  return found;
}

// An exact lookup asked before in the same database is answered as SQLite answered it then.
RecordResult<bool> RecordFile::Impl::find_equal(int key_number, const char* key, void* out) {
  bool remembered = lookups_usable;
  if (remembered) {
    start_cache_key(LookupCache::Kind::equal, key_number, key);
    if (auto entry = lookups.find()) return answer_from_cache(*entry, out);
  }
  sqlite3_stmt* s = finds[key_number].equal.get();
  bind_key(s, key_number, key);
  auto found = read_row(s, out);
  if (found && remembered) remember(s, *found, {});
  sqlite3_reset(s);
  return found;
}

void RecordFile::Impl::start_cache_key(LookupCache::Kind kind, int key_number, const char* key) {
  std::string& cache_key = lookups.start_key(kind, key_number);
  for (const KeyPart& part : keys[key_number].parts) {
    cache_key.append(key, text_length(key, part.width)).push_back('\0');
    key += part.width;
  }
}

// Remembers, under the key last started, what `s` has just read: its row, or none.
void RecordFile::Impl::remember(sqlite3_stmt* s, bool found, std::string_view position) {
  LookupCache::Entry entry{found, found ? sqlite3_column_int64(s, 0) : 0, {}, position};
  if (found) {
    entry.record = {static_cast<const char*>(sqlite3_column_blob(s, 1)),
                    static_cast<std::size_t>(sqlite3_column_bytes(s, 1))};
  }
  hold_current();  // past its bound the cache empties
  lookups.add(entry);
}

// A listing asks, entry after entry, for the row after the one it was given last. On a
// unique key the row after a row is the next one the scan reads, so once lookups are seen
// walking that way (one asks for the row after the one the last returned), the scan reads a
// few rows on and remembers each as the answer for its predecessor: most of a listing's
// lookups are then answered from memory. The scan stays at the last row read, as if the
// lookups had gone that far; the current row is still the one found.
void RecordFile::Impl::read_ahead(int key_number) {
  sqlite3_stmt* s = finds[key_number].scan.get();
  for (int n = 0; n < kReadAhead; ++n) {
    lookups.start_key(LookupCache::Kind::greater, key_number).append(scan_last);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
      remember(s, false, {});
      return end_scan();
    }
    if (rc != SQLITE_ROW || static_cast<std::size_t>(sqlite3_column_bytes(s, 1)) > record_length)
      return end_scan();  // the lookup that reaches this row reports the fault
    read_scan_position(key_number, s);
    remember(s, true, scan_last);
  }
}

// The lookup that would go on from the row at `position`, in the cache's form of keys.
void RecordFile::Impl::set_walk(int key_number, std::string_view position) {
  LookupCache::begin_key(walk_next, LookupCache::Kind::greater, key_number);
  walk_next.append(position);
}

void RecordFile::Impl::read_scan_position(int key_number, sqlite3_stmt* s) {
  scan_last.clear();
  for (std::size_t p = 0; p < keys[key_number].parts.size(); ++p) {
    int column = static_cast<int>(2 + p);
    scan_last.append(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    scan_last.push_back('\0');
  }
}

bool RecordFile::Impl::answer_from_cache(const LookupCache::Entry& entry, void* out) {
  has_current = entry.found;
  if (!entry.found) return false;
  current = entry.row_id;
  current_view = entry.record;
  current_in_cache = true;
  if (out) {
    std::memcpy(out, entry.record.data(), entry.record.size());
    std::memset(static_cast<unsigned char*>(out) + entry.record.size(), 0,
                record_length - entry.record.size());
  }
  return true;
}

// SQLITE_STATIC by default: `key` outlives the statement's step, and the statement is reset
// after it.
void RecordFile::Impl::bind_key(sqlite3_stmt* s, int key_number, const char* key,
                                sqlite3_destructor_type keep) const {
  int param = 1;
  for (const KeyPart& part : keys[key_number].parts) {
    sqlite3_bind_text(s, param++, key, static_cast<int>(text_length(key, part.width)), keep);
    key += part.width;
  }
}

// Steps `s` once: false at its end, else the row becomes current and is copied to `out`.
RecordResult<bool> RecordFile::Impl::read_row(sqlite3_stmt* s, void* out) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    has_current = false;
    return false;
  }
  if (rc != SQLITE_ROW) return pw::unexpected(sqlite_error(db.get(), "cannot look a key up"));
  const void* data = sqlite3_column_blob(s, 1);
  std::size_t length = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
  if (length > record_length) {
    return pw::unexpected(error(RecordError::Kind::format, "a stored record is too long"));
  }
  if (out) {
    if (length > 0) std::memcpy(out, data, length);
    std::memset(static_cast<unsigned char*>(out) + length, 0, record_length - length);
  }
  current = sqlite3_column_int64(s, 0);
  has_current = true;
  set_current_bytes(data, length);
  return true;
}

void RecordFile::Impl::set_current_bytes(const void* data, std::size_t length) {
  current_bytes.assign(static_cast<const char*>(data), length);
  current_view = current_bytes;
  current_in_cache = false;
}

// Before the cache changes: a current record shown there is copied out of it.
void RecordFile::Impl::hold_current() {
  if (!current_in_cache) return;
  set_current_bytes(current_view.data(), current_view.size());
}

bool RecordFile::Impl::continues_scan(int key_number, const char* key) const {
  if (scan_key != key_number) return false;
  std::size_t at = 0;
  for (const KeyPart& part : keys[key_number].parts) {
    std::size_t n = text_length(key, part.width);
    if (scan_last.compare(at, n, key, n) != 0 || scan_last.size() <= at + n ||
        scan_last[at + n] != '\0')
      return false;
    at += n + 1;
    key += part.width;
  }
  return at == scan_last.size();
}

// A lookup after the row a scan read last is the scan's next row: on a unique key nothing
// else sorts between them, and no write has come in between (a write ends the scan).
RecordResult<bool> RecordFile::Impl::scan_greater(int key_number, const char* key, void* out) {
  bool remembered = lookups_usable;
  bool walking = false;
  if (remembered) {
    start_cache_key(LookupCache::Kind::greater, key_number, key);
    if (auto entry = lookups.find()) {
      if (entry->found) set_walk(key_number, entry->position);
      return answer_from_cache(*entry, out);
    }
    walking = lookups.key() == walk_next;
  }
  sqlite3_stmt* s = finds[key_number].scan.get();
  if (!continues_scan(key_number, key)) {
    end_scan();
    // The scan outlives this call, and `key` with it: SQLite keeps its own copy.
    bind_key(s, key_number, key, SQLITE_TRANSIENT);
    scan_key = key_number;
  }
  auto found = read_row(s, out);
  if (!found || !*found) {
    if (found && remembered) remember(s, false, {});
    end_scan();
    return found;
  }
  read_scan_position(key_number, s);
  if (remembered) {
    remember(s, true, scan_last);
    set_walk(key_number, scan_last);
    if (walking) read_ahead(key_number);
  }
  return true;
}

void RecordFile::Impl::end_scan() {
  if (scan_key < 0) return;
  sqlite3_reset(finds[scan_key].scan.get());
  scan_key = -1;
  scan_last.clear();
}

void RecordFile::end_reads() {
  impl_->end_scan();
}

RecordResult<void> RecordFile::begin_snapshot() {
  Impl& m = *impl_;
  // A snapshot that SQLite ended itself (after an error) starts anew too.
  if (can_keep_snapshot()) return {};
  if (m.snapshot) m.end_snapshot();
  if (!sqlite3_get_autocommit(m.db.get())) return {};
  m.end_scan();
  m.watch.mark(m.db.get());
  if (auto begun = run(m.db.get(), m.begin_read.get(), "cannot begin a read transaction"); !begun)
    return begun;
  m.snapshot = true;
  m.adopt_lookups();
  return {};
}

bool RecordFile::can_keep_snapshot() const {
  return impl_->snapshot && !sqlite3_get_autocommit(impl_->db.get()) &&
         !impl_->watch.changed_since_mark();
}

void RecordFile::end_snapshot() {
  impl_->end_snapshot();
}

RecordResult<void> RecordFile::insert(const void* record) {
  Impl& m = *impl_;
  if (!record) return pw::unexpected(error(RecordError::Kind::bad_argument, "no record"));
  if (auto begun = m.begin_write(); !begun) return begun;
  m.bind_record(m.insert.get(), static_cast<const unsigned char*>(record));
  if (auto written = m.write(m.insert.get(), "cannot insert the record"); !written) {
    return written;
  }
  m.current = sqlite3_last_insert_rowid(m.db.get());
  m.has_current = true;
  m.set_current_bytes(record,
                      stored_length(static_cast<const unsigned char*>(record), m.record_length));
  return {};
}

RecordResult<void> RecordFile::update_current(const void* record) {
  Impl& m = *impl_;
  if (!record) return pw::unexpected(error(RecordError::Kind::bad_argument, "no record"));
  if (!m.has_current) {
    return pw::unexpected(error(RecordError::Kind::no_current_record, "no current record"));
  }
  if (auto begun = m.begin_write(); !begun) return begun;
  if (auto same = m.check_current_unchanged(); !same) return same;
  sqlite3_stmt* s = m.update.get();
  m.bind_record(s, static_cast<const unsigned char*>(record));
  sqlite3_bind_int64(s, static_cast<int>(m.part_count) + 2, m.current);
  if (auto written = m.write(s, "cannot update the record"); !written) return written;
  if (sqlite3_changes(m.db.get()) == 0) {
    m.has_current = false;
    return pw::unexpected(
        error(RecordError::Kind::no_current_record, "the current record no longer exists"));
  }
  m.set_current_bytes(record,
                      stored_length(static_cast<const unsigned char*>(record), m.record_length));
  return {};
}

RecordResult<void> RecordFile::delete_current() {
  Impl& m = *impl_;
  if (!m.has_current) {
    return pw::unexpected(error(RecordError::Kind::no_current_record, "no current record"));
  }
  if (auto begun = m.begin_write(); !begun) return begun;
  if (auto same = m.check_current_unchanged(); !same) return same;
  sqlite3_bind_int64(m.remove.get(), 1, m.current);
  if (auto written = m.write(m.remove.get(), "cannot delete the record"); !written) {
    return written;
  }
  m.has_current = false;
  if (sqlite3_changes(m.db.get()) == 0) {
    return pw::unexpected(
        error(RecordError::Kind::no_current_record, "the current record no longer exists"));
  }
  return {};
}

RecordResult<void> RecordFile::commit() {
  if (!in_transaction()) return {};
  return run(impl_->db.get(), impl_->commit.get(), "cannot commit");
}

void RecordFile::rollback() {
  Impl& m = *impl_;
  // A row inserted by the rolled-back work may have been current; its id can come back.
  m.has_current = false;
  m.end_scan();
  if (m.snapshot) return m.end_snapshot();
  if (!in_transaction()) return;
  if (auto undone = run(m.db.get(), m.rollback.get(), "cannot roll back"); !undone) {
    log::error(undone.error().message);
  }
}

bool RecordFile::in_transaction() const {
  return !impl_->snapshot && !sqlite3_get_autocommit(impl_->db.get());
}

std::size_t RecordFile::record_count() {
  sqlite3_stmt* s = impl_->count.get();
  std::size_t count = 0;
  if (sqlite3_step(s) == SQLITE_ROW) count = static_cast<std::size_t>(sqlite3_column_int64(s, 0));
  sqlite3_reset(s);
  return count;
}

RecordResult<RecordFileTuning> RecordFile::tuning() {
  auto cache = query_int(impl_->db.get(), "PRAGMA cache_size");
  if (!cache) return pw::unexpected(cache.error());
  auto map = query_int(impl_->db.get(), "PRAGMA mmap_size");
  if (!map) return pw::unexpected(map.error());
  // A positive cache size counts pages rather than KiB.
  std::uint64_t cache_bytes = 0;
  if (*cache < 0) {
    cache_bytes = static_cast<std::uint64_t>(-*cache) * 1024;
  } else {
    auto page = query_int(impl_->db.get(), "PRAGMA page_size");
    if (!page) return pw::unexpected(page.error());
    cache_bytes = static_cast<std::uint64_t>(*cache) * static_cast<std::uint64_t>(*page);
  }
  return RecordFileTuning{cache_bytes, static_cast<std::uint64_t>(*map)};
}

}  // namespace pw::host
