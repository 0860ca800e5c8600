// The audit trail: one row for every change and every file transfer the host answers (who,
// when, the request word, the group and document ids it names, the outcome and the bytes of
// the file moved), in a SQLite database of its own in the data directory. Rows are kept for
// a configurable time. Nothing else of a request is kept: no data block, no file contents,
// no password or token ever reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "penwright/base/expected.h"

struct sqlite3;

namespace pw::host {

struct AuditError {
  std::string message;
};

template <class T>
using AuditResult = Expected<T, AuditError>;

struct AuditEntry {
  std::int64_t time = 0;  // seconds since 1970-01-01 00:00 UTC
  std::string user;
  std::string request;  // the command word, prefix included ("sa:adddoc")
  std::string group;
  std::string document;
  std::string outcome;  // "ok", "rejected" or "failed" (a store whose file did not arrive)
  std::uint64_t bytes = 0;
};

// Rows that match every filter given; texts compare ignoring ASCII letter case, as the host
// compares user ids and keys.
struct AuditFilter {
  std::optional<std::int64_t> since;  // at or after
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<std::string> document;
};

// What a row's commit waits for. on_disk: flushed before record() returns, as the record
// files' commits are. written: handed to the operating system only, so that it survives the
// host's own end but not the machine's; the next on_disk commit takes it to the disk with it.
enum class Durability { on_disk, written };

class AuditTrail {
 public:
  // Opens the trail at `path`, making it when the file does not exist.
  static AuditResult<std::unique_ptr<AuditTrail>> open(const std::filesystem::path& path);
  // Opens an existing trail to read it; fails when there is none at `path`.
  static AuditResult<std::unique_ptr<AuditTrail>> open_existing(const std::filesystem::path& path);

  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  AuditResult<void> record(const AuditEntry& entry, Durability durability);
  // Removes up to `limit` of the oldest rows from before `before`; returns how many went.
  AuditResult<std::size_t> prune(std::int64_t before, std::size_t limit);
  // Calls `row` for each matching row, oldest first.
  AuditResult<void> read(const AuditFilter& filter,
                         const std::function<void(const AuditEntry&)>& row) const;

 private:
  struct Impl;
  explicit AuditTrail(std::unique_ptr<Impl> impl);
  static AuditResult<std::unique_ptr<AuditTrail>> open_file(const std::filesystem::path& path,
                                                            bool create);
  std::unique_ptr<Impl> impl_;
};

inline std::filesystem::path audit_db_path(const std::filesystem::path& data_dir) {
  return data_dir / "audit.db";
}

}  // namespace pw::host
