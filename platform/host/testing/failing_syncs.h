// Flushes that fail, as on a disk that cannot write: while a FailingSyncs lives, fsync and
// fdatasync of every file whose path ends with its suffix fail with EIO. The test program's
// own fsync and fdatasync stand in for the system's, for every library the program uses
// (SQLite's included); they pass every other call on to the kernel.
#pragma once

#include <string>

namespace pw::host::testing {

class FailingSyncs {
 public:
  explicit FailingSyncs(std::string suffix);
  ~FailingSyncs();
  FailingSyncs(const FailingSyncs&) = delete;
  FailingSyncs& operator=(const FailingSyncs&) = delete;
};

}  // namespace pw::host::testing
