#include "failing_writes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace pw::host::testing {
namespace {

std::mutex failing_mutex;
std::string failing_folder;  // empty: no write fails

bool fails(int fd) {
  std::lock_guard lock(failing_mutex);
  if (failing_folder.empty()) return false;
  std::error_code ec;
  // A file without a name (O_TMPFILE) shows as "FOLDER/#INODE (deleted)".
  std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && path.starts_with(failing_folder);
}

}  // namespace

FailingWrites::FailingWrites(const std::filesystem::path& folder) {
  std::lock_guard lock(failing_mutex);
  failing_folder = std::filesystem::weakly_canonical(folder).string() + "/";
}

FailingWrites::~FailingWrites() {
  std::lock_guard lock(failing_mutex);
  failing_folder.clear();
}

}  // namespace pw::host::testing

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2 && pw::host::testing::fails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return ::syscall(SYS_write, fd, data, size);
}
