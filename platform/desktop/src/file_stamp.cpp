/*
 * Describes a file's state by its modification time and size, both from one stat call so that they
 * belong together.
 */
#include "penwright/desktop/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace pw::desktop {

Expected<FileStamp, DesktopError> DiskFileStamps::stamp(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return unexpected(
        DesktopError{"Cannot read the time of " + file.string() + ": " + std::strerror(errno)});
  FileStamp stamp;
  // Seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  stamp.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

}  // namespace pw::desktop
