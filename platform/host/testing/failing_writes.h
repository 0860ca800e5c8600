// Writes that fail as on a full disk: while a FailingWrites lives, write() to every file in
// the folder it names fails with ENOSPC. The test program's own write stands in for the
// system's for every library the program uses; it passes every other call on to the kernel.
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

}  // namespace pw::host::testing
