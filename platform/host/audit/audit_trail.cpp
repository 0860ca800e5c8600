/*
 * Stores audit entries as rows of one SQLite file and reads them back by filter, ordered by time.
 * Both ways of opening meet in open_file(), which connects, switches to WAL, lets open() make the
 * schema in an empty database, checks the file's identity and then prepares the statements that
 * Impl keeps. Later calls bind, step and reset those shared statements on the one connection, with
 * no lock here, so calls on one AuditTrail must not overlap. SQLite's failures come back as
 * AuditError texts.
 */
#include "audit/audit_trail.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace pw::host {
namespace {

// Marks the file as this host's audit trail, so open() refuses any other SQLite file.
constexpr int kApplicationId = 0x50574155;
// check_identity() accepts this number alone, so raising it without converting older files makes
// existing trails fail to open.
constexpr int kSchemaVersion = 1;

// NOCASE: users and ids are looked for as the host compares them, ignoring letter case. The
// trail is written at every answered change and read now and then by a sysop: only time is
// indexed (for --since and for letting old rows go), since an index on users or documents
// would cost every change a tenth more, and a year of rows is scanned in about a second.
constexpr const char* kSchema = R"sql(
CREATE TABLE audit (
  row INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  user TEXT NOT NULL COLLATE NOCASE,
  request TEXT NOT NULL,
  group_id TEXT NOT NULL COLLATE NOCASE,
  document_id TEXT NOT NULL COLLATE NOCASE,
  outcome TEXT NOT NULL,
  bytes INTEGER NOT NULL
);
CREATE INDEX audit_by_time ON audit (time);
)sql";

// sqlite3_close_v2() also accepts a connection that still has statements and frees it once the
// last of them is finalized.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Call it before any other SQLite call on `db`: sqlite3_errmsg() tells only of the latest one.
AuditError db_error(sqlite3* db, const std::string& what) {
  return {what + ": " + sqlite3_errmsg(db)};
}

// Compiles only the first statement in `sql`; text with several goes through exec(). The
// persistent flag tells SQLite that the statement will be kept for long and used many times.
AuditResult<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
    return unexpected(db_error(db, "cannot prepare a statement of the audit trail"));
  return Statement(raw);
}

AuditResult<void> exec(sqlite3* db, const char* sql, const char* what) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return unexpected(db_error(db, what));
  return {};
}

// Serves any query whose first row starts with an integer, the schema count included. The
// statement is finalized on return, so no read is left open when make_schema() commits.
AuditResult<std::int64_t> pragma_integer(sqlite3* db, const char* sql) {
  auto st = prepare(db, sql);
  if (!st) return unexpected(st.error());
  if (sqlite3_step(st->get()) != SQLITE_ROW)
    return unexpected(db_error(db, "cannot read the audit trail"));
  return sqlite3_column_int64(st->get(), 0);
}

// SQLITE_TRANSIENT has SQLite copy the text, so the caller's string need not outlive the call.
void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The text is asked for before its length, since sqlite3_column_text() may convert the value and
// so change the byte count. A NULL column becomes an empty string.
std::string column_text(sqlite3_stmt* s, int column) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : "";
}

AuditResult<Db> connect(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite can hand back a handle even when opening fails, so it gets its owner before `rc` is
  // looked at. Only without a handle does the message come from the code alone.
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return unexpected(AuditError{"cannot open " + path.string() + ": " + reason});
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // The host writes while "penwright-host audit" or a backup reads.
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

AuditResult<void> use_wal(sqlite3* db) {
  auto mode = prepare(db, "PRAGMA journal_mode = WAL");
  if (!mode) return unexpected(mode.error());
  if (sqlite3_step(mode->get()) != SQLITE_ROW || column_text(mode->get(), 0) != "wal")
    return unexpected(db_error(db, "cannot switch the audit trail to WAL"));
  return {};
}

AuditResult<void> make_schema(sqlite3* db) {
  // IMMEDIATE takes the write lock before the count. Of two processes opening a new file at once,
  // the second waits, then counts the first one's table and index and makes nothing.
  if (auto ok = exec(db, "BEGIN IMMEDIATE", "cannot make the audit trail"); !ok) return ok;
  auto count = pragma_integer(db, "SELECT count(*) FROM sqlite_schema");
  if (!count) return unexpected(count.error());
  // A database that already holds anything is left as it is; check_identity() then decides whether
  // it is a trail.
  if (*count == 0) {
    std::string sql = std::string(kSchema) +
                      "PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    if (auto ok = exec(db, sql.c_str(), "cannot make the audit trail"); !ok) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return ok;
    }
  }
  return exec(db, "COMMIT", "cannot make the audit trail");
}

// SQLite reports 0 for both numbers in a file that never set them, so another program's unmarked
// database fails at the first comparison.
AuditResult<void> check_identity(sqlite3* db, const std::filesystem::path& path) {
  auto id = pragma_integer(db, "PRAGMA application_id");
  auto version = pragma_integer(db, "PRAGMA user_version");
  if (!id || !version || *id != kApplicationId)
    return unexpected(AuditError{path.string() + " is not a host audit trail"});
  if (*version != kSchemaVersion)
    return unexpected(AuditError{path.string() + ": unsupported version " +
                                 std::to_string(*version) + " of the audit trail"});
  return {};
}

// The columns stand in the order in which record() binds parameters 1 to 7; change both together.
constexpr const char* kInsert =
    "INSERT INTO audit (time, user, request, group_id, document_id, outcome, bytes) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// The inner SELECT carries the LIMIT, because plain SQLite builds do not take one on DELETE. It
// walks the time index, so the oldest rows go first.
constexpr const char* kPrune =
    "DELETE FROM audit WHERE row IN (SELECT row FROM audit WHERE time < ? ORDER BY time LIMIT ?)";
// A filter left out matches every row: its parameter is NULL.
constexpr const char* kSelect =
    "SELECT time, user, request, group_id, document_id, outcome, bytes FROM audit "
    "WHERE (?1 IS NULL OR time >= ?1) AND (?2 IS NULL OR user = ?2) "
    "AND (?3 IS NULL OR group_id = ?3) AND (?4 IS NULL OR document_id = ?4) ORDER BY time, row";

}  // namespace

// Members are destroyed in reverse order, so the statements are finalized before `db`, declared
// first, is closed.
struct AuditTrail::Impl {
  Db db;
  Statement insert;
  Statement prune;
  Statement select;
  Statement sync_full;
  Statement sync_normal;
  std::optional<Durability> mode;  // the synchronous setting now in force
};

AuditTrail::AuditTrail(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AuditTrail::~AuditTrail() = default;

AuditResult<std::unique_ptr<AuditTrail>> AuditTrail::open_file(const std::filesystem::path& path,
                                                               bool create) {
  auto db = connect(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  if (!db) return unexpected(db.error());
  sqlite3* raw = db->get();
  if (auto wal = use_wal(raw); !wal) return unexpected(wal.error());
  if (create)
    if (auto made = make_schema(raw); !made) return unexpected(made.error());
  if (auto ours = check_identity(raw, path); !ours) return unexpected(ours.error());
  auto impl = std::make_unique<AuditTrail::Impl>();
  // `raw` stays valid throughout, as moving the Db later changes its owner, not the handle. An
  // early return destroys `impl` with its statements before the local `db`.
  for (auto [slot, sql] :
       {std::pair{&impl->insert, kInsert}, std::pair{&impl->prune, kPrune},
        std::pair{&impl->select, kSelect}, std::pair{&impl->sync_full, "PRAGMA synchronous = FULL"},
        std::pair{&impl->sync_normal, "PRAGMA synchronous = NORMAL"}}) {
    auto st = prepare(raw, sql);
    if (!st) return unexpected(st.error());
    *slot = std::move(*st);
  }
  impl->db = std::move(*db);
  return std::unique_ptr<AuditTrail>(new AuditTrail(std::move(impl)));
}

AuditResult<std::unique_ptr<AuditTrail>> AuditTrail::open(const std::filesystem::path& path) {
  return open_file(path, true);
}

AuditResult<std::unique_ptr<AuditTrail>> AuditTrail::open_existing(
    const std::filesystem::path& path) {
  // With an error code given, a path that cannot be examined counts as no file instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return unexpected(AuditError{"there is no audit trail at " + path.string()});
  return open_file(path, false);
}

// WAL commits in order: a row committed with FULL flushes the rows committed before it too.
AuditResult<void> AuditTrail::record(const AuditEntry& entry, Durability durability) {
  sqlite3* db = impl_->db.get();
  if (impl_->mode != durability) {
    sqlite3_stmt* pragma =
        (durability == Durability::on_disk ? impl_->sync_full : impl_->sync_normal).get();
    int rc = sqlite3_step(pragma);
    sqlite3_reset(pragma);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
      return unexpected(db_error(db, "cannot set how the audit trail commits"));
    impl_->mode = durability;
  }
  sqlite3_stmt* s = impl_->insert.get();
  sqlite3_bind_int64(s, 1, entry.time);
  bind_text(s, 2, entry.user);
  bind_text(s, 3, entry.request);
  bind_text(s, 4, entry.group);
  bind_text(s, 5, entry.document);
  bind_text(s, 6, entry.outcome);
  sqlite3_bind_int64(s, 7, static_cast<std::int64_t>(entry.bytes));
  int rc = sqlite3_step(s);
  // The reset ends the statement and, after a failed step, reports that same error again, so
  // db_error() below still finds its message.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE) return unexpected(db_error(db, "cannot add to the audit trail"));
  return {};
}

// A result equal to `limit` may mean that older rows remain: with rows at 100 to 500, prune(400,
// 2) returns 2, and a second call returns 1.
AuditResult<std::size_t> AuditTrail::prune(std::int64_t before, std::size_t limit) {
  sqlite3* db = impl_->db.get();
  sqlite3_stmt* s = impl_->prune.get();
  sqlite3_bind_int64(s, 1, before);
  sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(limit));
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE)
    return unexpected(db_error(db, "cannot remove old rows of the audit trail"));
  return static_cast<std::size_t>(sqlite3_changes(db));
}

AuditResult<void> AuditTrail::read(const AuditFilter& filter,
                                   const std::function<void(const AuditEntry&)>& row) const {
  // The statement is shared, so `row` must not call read() on the same trail. Filters left out
  // stay NULL because the previous read cleared its bindings.
  sqlite3_stmt* s = impl_->select.get();
  if (filter.since) sqlite3_bind_int64(s, 1, *filter.since);
  if (filter.user) bind_text(s, 2, *filter.user);
  if (filter.group) bind_text(s, 3, *filter.group);
  if (filter.document) bind_text(s, 4, *filter.document);
  // Reset however the loop ends, so that the statement holds no read transaction after it.
  std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> done(s, [](sqlite3_stmt* st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  });
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    AuditEntry entry;
    entry.time = sqlite3_column_int64(s, 0);
    entry.user = column_text(s, 1);
    entry.request = column_text(s, 2);
    entry.group = column_text(s, 3);
    entry.document = column_text(s, 4);
    entry.outcome = column_text(s, 5);
    // Undoes the cast in record(), so the count comes back as it was given.
    entry.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
    row(entry);
  }
  if (rc != SQLITE_DONE)
    return unexpected(db_error(impl_->db.get(), "cannot read the audit trail"));
  return {};
}

}  // namespace pw::host
