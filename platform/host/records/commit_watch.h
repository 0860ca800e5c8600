// Tells, without a system call, whether any connection to a WAL database (in this process or
// another) has committed since a moment marked earlier. It compares the header of the
// database's WAL index, the shared memory that every connection maps from the "-shm" file
// beside the database, with a copy taken at the mark: each commit rewrites that header (its
// last frame, salts and checksums), and its layout is part of SQLite's documented file
// format, shared by every SQLite version that opens the file.
#pragma once

#include <array>
#include <cstddef>

struct sqlite3;

namespace pw::host {

class CommitWatch {
 public:
  // Takes the mark. false when the WAL index is not mapped (the database is not in WAL mode,
  // or has not been read yet): then commits cannot be told and changed_since_mark() stays
  // true. `db` must outlive the watch, and stay in WAL mode.
  bool mark(sqlite3* db);
  bool changed_since_mark() const;
  void forget() { marked_ = false; }

  static constexpr std::size_t kHeaderSize = 48;
  using Header = std::array<unsigned char, kHeaderSize>;

  // The header copied at the mark: equal headers mean the same committed database.
  const Header* marked_header() const { return marked_ ? &mark_ : nullptr; }

 private:
  Header read() const;

  const volatile unsigned char* index_ = nullptr;
  Header mark_{};
  bool marked_ = false;
};

}  // namespace pw::host
