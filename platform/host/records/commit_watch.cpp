#include "records/commit_watch.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace pw::host {
namespace {

// SQLite maps the WAL index in regions of this size; the header opens the first one.
constexpr int kRegionSize = 32768;

// The connection's own mapping of the first region, through the VFS's shared-memory method.
// Asked only once the connection has read the database, so that the mapping already exists
// and nothing is opened or grown here.
const volatile unsigned char* map_index(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file)
    return nullptr;
  const sqlite3_io_methods* methods = file->pMethods;
  if (!methods || methods->iVersion < 2 || !methods->xShmMap) return nullptr;
  volatile void* region = nullptr;
  if (methods->xShmMap(file, 0, kRegionSize, 0, &region) != SQLITE_OK) return nullptr;
  return static_cast<const volatile unsigned char*>(region);
}

}  // namespace

// A writer rewrites the header while this reads it: a torn copy differs from the mark, which
// costs a new transaction and nothing else. Read eight bytes a load (the header opens the
// mapped region, which starts a page), as every request of a session reads it.
CommitWatch::Header CommitWatch::read() const {
  static_assert(kHeaderSize % sizeof(std::uint64_t) == 0);
  const auto* words = reinterpret_cast<const volatile std::uint64_t*>(index_);
  std::array<std::uint64_t, kHeaderSize / sizeof(std::uint64_t)> loaded;
  for (std::size_t i = 0; i < loaded.size(); ++i) loaded[i] = words[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  Header copy;
  std::memcpy(copy.data(), loaded.data(), kHeaderSize);
  return copy;
}

bool CommitWatch::mark(sqlite3* db) {
  marked_ = false;
  if (!index_) index_ = map_index(db);
  if (!index_) return false;
  mark_ = read();
  marked_ = true;
  return true;
}

bool CommitWatch::changed_since_mark() const {
  return !marked_ || read() != mark_;
}

}  // namespace pw::host
