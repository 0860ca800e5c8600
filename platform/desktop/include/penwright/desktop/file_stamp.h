// A file's last-modified stamp, to tell whether a program changed the file meanwhile. The
// stamp has nanoseconds and goes with the size, so that a change within the same second (or
// one that keeps the time) is still seen.
#pragma once

#include <cstdint>
#include <filesystem>

#include "penwright/base/expected.h"
#include "penwright/desktop/error.h"

namespace pw::desktop {

struct FileStamp {
  std::int64_t modified_ns = 0;  // since the epoch
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

class FileStamps {
 public:
  virtual ~FileStamps() = default;
  virtual Expected<FileStamp, DesktopError> stamp(const std::filesystem::path& file) = 0;
};

class DiskFileStamps : public FileStamps {
 public:
  Expected<FileStamp, DesktopError> stamp(const std::filesystem::path& file) override;
};

}  // namespace pw::desktop
