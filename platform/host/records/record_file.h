// A keyed record file: fixed-length records in one SQLite database file, kept in key order.
//
// Each key is made of parts (an offset and a width inside the record). A part compares as a
// zero-terminated text, ignoring ASCII letter case; bytes after the terminator do not count.
// The key definitions are stored in the file when it is created and read back when it is
// opened. A file has at most one open transaction: the first write of a module call opens it
// and the host commits it (durably: WAL, synchronous=FULL) before the call's answer leaves.
// A record file is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::host {

struct RecordError {
  enum class Kind { io, format, duplicate_key, no_current_record, bad_argument };
  Kind kind = Kind::io;
  std::string message;
};

template <class T>
using RecordResult = Expected<T, RecordError>;

struct KeyPart {
  uint32_t offset = 0;
  uint32_t width = 0;
};

struct KeyDefinition {
  std::vector<KeyPart> parts;
  bool unique = false;
};

enum class Lookup { equal, greater };

// How a record file reads: the bytes of pages SQLite keeps in its own cache for the file,
// and how much of the file it reads through a memory map (the system's page cache, shared by
// every connection, without a read call per page) instead of read calls; 0 maps nothing.
// Writes are never made through the map: they go to the WAL with write calls and are synced
// at each commit, as without one.
struct RecordFileTuning {
  // SQLite's own ceiling for a map on this platform; a larger request would be cut silently.
  static constexpr std::uint64_t kMaxMapBytes = 0x7fff0000;
  static constexpr std::uint64_t kMinCacheBytes = 64 << 10;
  static constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{1} << 40;
  std::uint64_t cache_bytes = 16 << 20;
  std::uint64_t map_bytes = 1 << 30;
};

class RecordFile {
 public:
  // Makes a new file; fails when `path` exists.
  static RecordResult<std::unique_ptr<RecordFile>> create(const std::filesystem::path& path,
                                                          std::size_t record_length,
                                                          std::vector<KeyDefinition> keys,
                                                          RecordFileTuning tuning = {});
  // Opens an existing file; fails when its record length is not `record_length`.
  static RecordResult<std::unique_ptr<RecordFile>> open(const std::filesystem::path& path,
                                                        std::size_t record_length,
                                                        RecordFileTuning tuning = {});

  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::size_t record_length() const;
  std::size_t key_count() const;
  // The width of a key buffer for key `key_number`: its parts' widths added up.
  std::size_t key_width(int key_number) const;

  // Finds the first record whose key equals (or, for greater, sorts after) `key`, laid out
  // as the key's parts end to end. On success the record becomes current and, when `out` is
  // not null, is copied there (record_length bytes). false when there is none; then there is
  // no current record. Records with equal keys are found in the order they were inserted.
  RecordResult<bool> find(int key_number, Lookup how, const void* key, void* out);

  // `record` is record_length bytes. Insert fails with duplicate_key when a unique key exists;
  // an inserted record becomes current. Update fails the same way and then changes nothing.
  RecordResult<void> insert(const void* record);
  RecordResult<void> update_current(const void* record);
  RecordResult<void> delete_current();

  // A "get greater" on a unique key stays open, so that the lookup after the row it found
  // goes on from there; this ends it (and the read transaction it holds). The host calls it
  // at the end of each module call, or of a run of listing steps.
  void end_reads();

  // The lookups that follow share one read transaction (and see one snapshot) until
  // end_snapshot() or the file's first write, so that a run of calls pays for the
  // transaction's file locks once. A snapshot begun earlier and not ended goes on when no
  // connection, in this process or another, has committed to the file since it began;
  // otherwise it ends and a new one begins. Nothing to do when a write is under way.
  RecordResult<void> begin_snapshot();
  void end_snapshot();
  // true when the open snapshot is still the newest and a later begin_snapshot() can tell
  // whether it still is, so that keeping it open between runs of calls is safe.
  bool can_keep_snapshot() const;

  // Ends the transaction the writes since the last commit opened, if any (a shared read
  // transaction is not one: in_transaction() is false while only reads share it).
  RecordResult<void> commit();
  // Drops the open transaction's writes, and the current record with them.
  void rollback();
  bool in_transaction() const;

  std::size_t record_count();
  // The cache and map SQLite works with for this file, as it reports them.
  RecordResult<RecordFileTuning> tuning();

 private:
  struct Impl;
  explicit RecordFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::host
