/*
 * Opens a file without a name and later links it into a folder through its /proc/self/fd entry, so
 * the descriptor must stay open until it is named.
 */
#include "penwright/base/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pw {

// The file gets its name through /proc (name_unnamed_file), so without /proc there is none.
int open_unnamed_file(const std::filesystem::path& folder, mode_t mode) {
  if (::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  // open() takes the umask off the mode: 0666 under umask 022 would come out as 0644.
  if (fd >= 0) ::fchmod(fd, mode);
  return fd;
}

bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool name_unnamed_file(int fd, const std::filesystem::path& path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link; the flag makes linkat() link the open file behind it
  // instead of the entry itself.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace pw
