/*
 * Takes the place of fsync and fdatasync in the whole program: both ask whether the descriptor's
 * path ends with the suffix a FailingSyncs has set, under one mutex.
 */
#include "failing_syncs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

namespace pw::host::testing {
namespace {

std::mutex failing_mutex;
std::string failing_suffix;  // empty: no flush fails

bool fails(int fd) {
  std::lock_guard lock(failing_mutex);
  if (failing_suffix.empty()) return false;
  std::error_code ec;
  // The kernel's link gives the path behind the descriptor; one that cannot be read counts as not
  // failing.
  std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && path.ends_with(failing_suffix);
}

}  // namespace

FailingSyncs::FailingSyncs(std::string suffix) {
  std::lock_guard lock(failing_mutex);
  failing_suffix = std::move(suffix);
}

FailingSyncs::~FailingSyncs() {
  std::lock_guard lock(failing_mutex);
  failing_suffix.clear();
}

}  // namespace pw::host::testing

namespace {

int sync_unless_failing(int fd, long call) {
  if (pw::host::testing::fails(fd)) {
    errno = EIO;
    return -1;
  }
  // A raw system call, because calling fsync here would re-enter this file's own.
  return static_cast<int>(::syscall(call, fd));
}

}  // namespace

extern "C" int fsync(int fd) {
  return sync_unless_failing(fd, SYS_fsync);
}

extern "C" int fdatasync(int fd) {
  return sync_unless_failing(fd, SYS_fdatasync);
}
