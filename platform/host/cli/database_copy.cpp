#include "cli/database_copy.h"

#include <sqlite3.h>

#include <memory>
#include <system_error>

namespace pw::host::cli {
namespace {

namespace fs = std::filesystem;

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Expected<Db, CopyError> open_db(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK)
    return unexpected(CopyError{"cannot open " + path.string() + ": " +
                                (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))});
  // The host may hold a write lock for the length of one commit.
  sqlite3_busy_timeout(db.get(), 10000);
  return db;
}

// A read transaction that stays open: its first read fixes the snapshot it sees.
Expected<void, CopyError> begin_reading(sqlite3* db, const fs::path& path) {
  if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return unexpected(CopyError{"cannot read " + path.string() + ": " + sqlite3_errmsg(db)});
  return {};
}

Expected<void, CopyError> copy_one(sqlite3* source, const fs::path& from, const fs::path& to) {
  auto target = open_db(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target) return unexpected(target.error());
  sqlite3_backup* backup = sqlite3_backup_init(target->get(), "main", source, "main");
  if (!backup)
    return unexpected(
        CopyError{"cannot copy " + from.string() + ": " + sqlite3_errmsg(target->get())});
  // All in one step, within the source's read transaction: the copy is of its snapshot.
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    return unexpected(CopyError{"cannot copy " + from.string() + ": " + sqlite3_errstr(rc)});
  if (sqlite3_errcode(target->get()) != SQLITE_OK)
    return unexpected(
        CopyError{"cannot copy " + from.string() + ": " + sqlite3_errmsg(target->get())});
  return {};
}

}  // namespace

Expected<void, CopyError> copy_databases(const std::vector<fs::path>& sources, const fs::path& to,
                                         CopyTally& tally) {
  std::vector<Db> open;
  for (const auto& path : sources) {
    auto db = open_db(path, SQLITE_OPEN_READWRITE);
    if (!db) return unexpected(db.error());
    if (auto reading = begin_reading(db->get(), path); !reading) return reading;
    open.push_back(std::move(*db));
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    fs::path target = to / sources[i].filename();
    if (auto copied = copy_one(open[i].get(), sources[i], target); !copied) return copied;
    if (auto flushed = flush_path(target); !flushed) return flushed;
    std::error_code ec;
    ++tally.files;
    tally.bytes += fs::file_size(target, ec);
  }
  for (auto& db : open) sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
  return {};
}

std::vector<std::string> integrity_messages(const fs::path& database) {
  // Read-write where it may be, so that the WAL files the check needs are gone again after it;
  // read-only (a backup on a read-only medium) where not.
  auto db = open_db(database, SQLITE_OPEN_READWRITE);
  if (!db) db = open_db(database, SQLITE_OPEN_READONLY);
  if (!db) return {db.error().message};
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), "PRAGMA integrity_check(20)", -1, &raw, nullptr) != SQLITE_OK)
    return {sqlite3_errmsg(db->get())};
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw, sqlite3_finalize);
  std::vector<std::string> messages;
  int rc;
  while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    messages.emplace_back(text ? text : "");
  }
  if (rc != SQLITE_DONE) messages.emplace_back(sqlite3_errmsg(db->get()));
  return messages;
}

}  // namespace pw::host::cli
