/*
 * The steps around a rename over an old file: hold_replaced_file() goes before it, then
 * release_replaced_file() after success or keep_replaced_file() after failure takes the same
 * descriptor, where -1 does nothing.
 */
#include "penwright/base/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace pw {

int hold_replaced_file(const std::filesystem::path& target) {
  return ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void release_replaced_file(int fd) {
  if (fd < 0) return;
  try {
    // Closing the last reference to a file without a name frees its blocks. If no thread can be
    // started, the caller closes it and bears the wait.
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

void keep_replaced_file(int fd) {
  if (fd >= 0) ::close(fd);
}

mode_t replaced_file_mode(const std::filesystem::path& target) {
  struct stat st {};
  // stat() follows a symbolic link, so the mode is that of the file it leads to.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace pw
