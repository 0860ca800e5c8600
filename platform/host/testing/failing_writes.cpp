/*
 * Takes the place of write() in the whole program and checks each descriptor's path against two
 * folder names kept under one mutex. A write in the held folder waits first, and only then is
 * checked against the failing folder.
 */
#include "failing_writes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

namespace pw::host::testing {
namespace {

std::mutex failing_mutex;
std::string failing_folder;  // empty: no write fails

std::string held_folder;  // empty: no write waits
int held_writes = 0;      // waiting now
std::condition_variable held_released;

bool in_folder(int fd, const std::string& folder) {
  // Needed because every path starts with the empty string.
  if (folder.empty()) return false;
  std::error_code ec;
  // A file without a name (O_TMPFILE) shows as "FOLDER/#INODE (deleted)".
  std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && path.starts_with(folder);
}

bool fails(int fd) {
  std::unique_lock lock(failing_mutex);
  if (in_folder(fd, held_folder)) {
    ++held_writes;
    // The wait gives up the mutex, so waiting() and release() can run meanwhile.
    held_released.wait(lock, [] { return held_folder.empty(); });
    --held_writes;
  }
  return in_folder(fd, failing_folder);
}

std::string folder_name(const std::filesystem::path& folder) {
  // Canonical, as /proc shows paths with links resolved; the slash keeps "/tmp/a" from matching
  // "/tmp/ab/x".
  return std::filesystem::weakly_canonical(folder).string() + "/";
}

}  // namespace

FailingWrites::FailingWrites(const std::filesystem::path& folder) {
  std::lock_guard lock(failing_mutex);
  failing_folder = folder_name(folder);
}

FailingWrites::~FailingWrites() {
  std::lock_guard lock(failing_mutex);
  failing_folder.clear();
}

HeldWrites::HeldWrites(const std::filesystem::path& folder) {
  std::lock_guard lock(failing_mutex);
  held_folder = folder_name(folder);
}

HeldWrites::~HeldWrites() {
  release();
}

bool HeldWrites::waiting() const {
  std::lock_guard lock(failing_mutex);
  return held_writes > 0;
}

void HeldWrites::release() {
  std::lock_guard lock(failing_mutex);
  // Cleared before the notify, since the waiters test for an empty name; a second call changes
  // nothing.
  held_folder.clear();
  held_released.notify_all();
}

}  // namespace pw::host::testing

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  // Standard input, output and error are never held or failed.
  if (fd > 2 && pw::host::testing::fails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return ::syscall(SYS_write, fd, data, size);
}
