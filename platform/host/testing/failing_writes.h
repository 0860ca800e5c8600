// Writes that fail as on a full disk: while a FailingWrites lives, write() to every file in
// the folder it names fails with ENOSPC. Writes held as on a disk that stalls: while a
// HeldWrites lives and until its release(), write() to every file in its folder waits. The
// test program's own write stands in for the system's for every library the program uses; it
// passes every other call on to the kernel.
#pragma once

#include <filesystem>

namespace pw::host::testing {

class FailingWrites {
 public:
  explicit FailingWrites(const std::filesystem::path& folder);
  ~FailingWrites();
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;
};

class HeldWrites {
 public:
  explicit HeldWrites(const std::filesystem::path& folder);
  // Releases the writes waiting, if release() did not.
  ~HeldWrites();
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  // Whether a write is waiting now.
  bool waiting() const;
  void release();
};

}  // namespace pw::host::testing
