/*
 * Keeps document and group records in a SQLite database, each row holding its key texts and the
 * record's bytes as a blob. create() makes the tables, closes the file and goes on through open(),
 * which sets up the connection and prepares the statements that the inserts and lookups bind, step
 * and reset. One connection and one set of statements serve all calls, so calls must not overlap.
 * Rows are filled between begin() and commit(); insert_durably() runs a transaction of its own and
 * cannot be called inside another.
 */
#include "raw_catalogue.h"

#include <cstring>
#include <string>

namespace pw::bench {
namespace {

namespace fs = std::filesystem;

// NOCASE on the columns carries over to the indexes and comparisons, so "ab" and "AB" are one key
// and the unique indexes refuse the second.
const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE documents(id INTEGER PRIMARY KEY, g TEXT NOT NULL COLLATE NOCASE,"
    " d TEXT NOT NULL COLLATE NOCASE, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX documents_key ON documents(g, d);"
    "CREATE TABLE groups(id INTEGER PRIMARY KEY, g TEXT NOT NULL COLLATE NOCASE,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX groups_key ON groups(g);";

// Must run before the next call on `db` and before it is closed: sqlite3_errmsg describes the most
// recent call.
BenchError sqlite_error(sqlite3* db, const std::string& what) {
  return {what + ": " + sqlite3_errmsg(db)};
}

// An id that fills its field has no terminating zero, so the search stops at `width`.
std::size_t text_length(const char* field, std::size_t width) {
  return ::strnlen(field, width);
}

// What a record file keeps of a record: the bytes up to the last non-zero one.
std::size_t stored_length(const void* record, std::size_t length) {
  // A 400-byte record whose last non-zero byte is at index 119 gives 120; a record of zeros gives
  // 0.
  const auto* bytes = static_cast<const unsigned char*>(record);
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused. On failure `s`
  // stays null, which prepare_all() checks.
  sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return s;
}

// Steps a statement that returns no rows, then resets it.
Expected<void, BenchError> run(sqlite3* db, sqlite3_stmt* s, const char* what) {
  // The step's result is kept, since the reset has to come either way: a statement that is not
  // reset cannot take new bindings.
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return unexpected(sqlite_error(db, what));
  return {};
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must live until the
// statement has been stepped. Bindings outlast a reset, so callers bind again before each step.
void bind_text(sqlite3_stmt* s, int param, std::string_view text) {
  sqlite3_bind_text(s, param, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Copies the blob of column `column` into `out` (of `length` bytes), zero-filling the rest.
void copy_blob(sqlite3_stmt* s, int column, void* out, std::size_t length) {
  // The pointer holds only until the statement is stepped or reset, so callers copy first and
  // reset afterwards. An empty blob comes back as null, hence the size check before memcpy.
  const void* data = sqlite3_column_blob(s, column);
  std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  if (size > length) size = length;
  if (size > 0) std::memcpy(out, data, size);
  // Puts back the zeros that stored_length() left out: 120 stored bytes of a 400-byte record are
  // followed by 280 zeros.
  std::memset(static_cast<unsigned char*>(out) + size, 0, length - size);
}

Expected<sqlite3*, BenchError> open_db(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  // Without SQLite's mutex, the connection must not be used by two threads at once.
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed
    // after it is read.
    BenchError e = sqlite_error(db, "cannot open " + path.string());
    sqlite3_close_v2(db);
    return unexpected(e);
  }
  // A call that meets another connection's lock retries for up to 5 seconds before it reports
  // busy.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

// The prepared statements, owned here. Finalizing a null statement does nothing, so a set that was
// only partly prepared can be destroyed too.
struct RawCatalogue::Statements {
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* next = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* insert_document = nullptr;
  sqlite3_stmt* insert_group = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;

  bool prepare_all(sqlite3* db) {
    find = prepare(db, "SELECT data FROM documents WHERE g = ?1 AND d = ?2");
    // Compares the pair as a whole: after ("A", "9") comes ("B", "1") if group A has no later
    // document. The given key itself need not exist.
    next = prepare(db, "SELECT data FROM documents WHERE (g, d) > (?1, ?2) ORDER BY g, d LIMIT 1");
    scan = prepare(db, "SELECT data FROM groups ORDER BY g");
    insert_document = prepare(db, "INSERT INTO documents(g, d, data) VALUES (?1, ?2, ?3)");
    insert_group = prepare(db, "INSERT INTO groups(g, data) VALUES (?1, ?2)");
    // IMMEDIATE takes the write lock at once, so any wait for another writer happens here and not
    // at the first insert.
    begin = prepare(db, "BEGIN IMMEDIATE");
    commit = prepare(db, "COMMIT");
    return find && next && scan && insert_document && insert_group && begin && commit;
  }
  ~Statements() {
    for (sqlite3_stmt* s : {find, next, scan, insert_document, insert_group, begin, commit})
      sqlite3_finalize(s);
  }
};

RawCatalogue::RawCatalogue(sqlite3* db, std::unique_ptr<Statements> statements)
    : db_(db), statements_(std::move(statements)) {}

RawCatalogue::~RawCatalogue() {
  // The statements are finalized first; sqlite3_close_v2 would otherwise keep the connection alive
  // until they are.
  statements_.reset();
  sqlite3_close_v2(db_);
}

Expected<std::unique_ptr<RawCatalogue>, BenchError> RawCatalogue::create(const fs::path& path) {
  if (fs::exists(path)) return unexpected(BenchError{path.string() + " exists"});
  auto db = open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return unexpected(db.error());
  bool made = sqlite3_exec(*db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  // Built whether or not the tables were made, because the message is gone once the connection is
  // closed.
  BenchError e = sqlite_error(*db, "cannot make the tables of " + path.string());
  sqlite3_close_v2(*db);
  if (!made) return unexpected(e);
  return open(path);
}

Expected<std::unique_ptr<RawCatalogue>, BenchError> RawCatalogue::open(const fs::path& path) {
  auto db = open_db(path, SQLITE_OPEN_READWRITE);
  if (!db) return unexpected(db.error());
  auto statements = std::make_unique<Statements>();
  // The synchronous setting belongs to the connection, not the file, so it is set at every open.
  if (sqlite3_exec(*db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                   nullptr) != SQLITE_OK ||
      !statements->prepare_all(*db)) {
    BenchError e = sqlite_error(*db, "cannot prepare the statements of " + path.string());
    statements.reset();
    sqlite3_close_v2(*db);
    return unexpected(e);
  }
  // The constructor is private, which rules out make_unique. From here the object owns the
  // connection.
  return std::unique_ptr<RawCatalogue>(new RawCatalogue(*db, std::move(statements)));
}

Expected<void, BenchError> RawCatalogue::begin() {
  return run(db_, statements_->begin, "cannot begin");
}

Expected<void, BenchError> RawCatalogue::begin_read() {
  // A plain BEGIN takes no lock yet: the first SELECT fixes the snapshot that the later lookups
  // read, and no write lock is held.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return unexpected(sqlite_error(db_, "cannot begin"));
  return {};
}

Expected<void, BenchError> RawCatalogue::commit() {
  return run(db_, statements_->commit, "cannot commit");
}

Expected<void, BenchError> RawCatalogue::insert_row(const DocumentRecord& d, std::size_t length) {
  sqlite3_stmt* s = statements_->insert_document;
  bind_text(s, 1, {d.group_id, text_length(d.group_id, sizeof d.group_id)});
  bind_text(s, 2, {d.document_id, text_length(d.document_id, sizeof d.document_id)});
  // The blob is the record from its first byte, ids included, so a lookup can rebuild it without
  // reading the key columns.
  sqlite3_bind_blob(s, 3, &d, static_cast<int>(length), SQLITE_STATIC);
  return run(db_, s, "cannot insert a document");
}

Expected<void, BenchError> RawCatalogue::add(const DocumentRecord& d) {
  return insert_row(d, stored_length(&d, sizeof d));
}

Expected<void, BenchError> RawCatalogue::add(const GroupRecord& g) {
  sqlite3_stmt* s = statements_->insert_group;
  bind_text(s, 1, {g.group_id, text_length(g.group_id, sizeof g.group_id)});
  sqlite3_bind_blob(s, 2, &g, static_cast<int>(stored_length(&g, sizeof g)), SQLITE_STATIC);
  return run(db_, s, "cannot insert a group");
}

namespace {

// One step of a prepared lookup by (group id, document id), its record copied out.
bool step_document(sqlite3_stmt* s, std::string_view group_id, std::string_view document_id,
                   DocumentRecord& out) {
  bind_text(s, 1, group_id);
  bind_text(s, 2, document_id);
  bool found = sqlite3_step(s) == SQLITE_ROW;
  if (found) copy_blob(s, 0, &out, sizeof out);
  // Only after the copy, since the reset ends the life of the blob pointer. Without a row, `out`
  // is left as it was.
  sqlite3_reset(s);
  return found;
}

}  // namespace

bool RawCatalogue::find_document(std::string_view group_id, std::string_view document_id,
                                 DocumentRecord& out) {
  return step_document(statements_->find, group_id, document_id, out);
}

bool RawCatalogue::next_document(std::string_view group_id, std::string_view document_id,
                                 DocumentRecord& out) {
  return step_document(statements_->next, group_id, document_id, out);
}

std::size_t RawCatalogue::scan_groups(GroupRecord& out) {
  sqlite3_stmt* s = statements_->scan;
  std::size_t rows = 0;
  // Each blob is copied over the one before, so `out` ends up with the last group in key order.
  while (sqlite3_step(s) == SQLITE_ROW) {
    copy_blob(s, 0, &out, sizeof out);
    ++rows;
  }
  sqlite3_reset(s);
  return rows;
}

Expected<void, BenchError> RawCatalogue::insert_durably(const DocumentRecord& d) {
  if (auto begun = begin(); !begun) return begun;
  // The full size is passed, so trailing zeros are stored here, unlike in add().
  if (auto inserted = insert_row(d, sizeof d); !inserted) {
    // A refused insert, such as a duplicate key, leaves the transaction open, and the next BEGIN
    // would then fail.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return inserted;
  }
  return commit();
}

}  // namespace pw::bench
