/*
 * Writes incoming bytes to a temporary file beside the target and puts it in the target's place in
 * one rename, so a reader of the target sees the old file or the whole new one. create() opens the
 * file, write() is called as bytes arrive, and commit() flushes, names, closes and renames in that
 * order. An open descriptor marks a receive in progress; abort(), which the destructor also calls,
 * drops whatever the descriptor and the temporary name still stand for.
 */
#include "core/file_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "penwright/base/replaced_file.h"
#include "penwright/base/unnamed_file.h"
#include "penwright/base/write_back.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before close(), abort() or another call that may change it.
ReceiveError os_error(const std::string& what, const fs::path& path) {
  return {what + " " + path.string() + ": " + std::strerror(errno)};
}

std::string random_suffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint64_t v = generator(); s.size() < 12; v >>= 4) s += digits[v & 15];
  return s;
}

fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

fs::path temporary_name(const fs::path& target) {
  return folder_of(target) / ("." + target.filename().string() + ".part-" + random_suffix());
}

}  // namespace

FileReceiver::FileReceiver(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

FileReceiver::~FileReceiver() {
  abort();
}

Expected<std::shared_ptr<FileReceiver>, ReceiveError> FileReceiver::create(const fs::path& target) {
  mode_t mode = replaced_file_mode(target);
  int fd = open_unnamed_file(folder_of(target), mode);
  if (fd >= 0) return std::shared_ptr<FileReceiver>(new FileReceiver(target, {}, fd));
  // Only a file system without unnamed files leads to the named fallback below; another error is
  // returned as it is.
  if (!unnamed_files_unsupported(errno))
    return unexpected(os_error("cannot create a temporary file beside", target));
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temp = temporary_name(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      return std::shared_ptr<FileReceiver>(new FileReceiver(target, temp, fd));
    }
    // A name already taken gets a new random suffix, up to eight tries; another error would not go
    // away with a new name.
    if (errno != EEXIST)
      return unexpected(os_error("cannot create a temporary file beside", target));
  }
  return unexpected(ReceiveError{"cannot create a temporary file beside " + target.string()});
}

Expected<void, ReceiveError> FileReceiver::write(const void* data, std::size_t size) {
  if (fd_ < 0) return unexpected(ReceiveError{"the receive of " + target_.string() + " has ended"});
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop moves on by what was taken.
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      disk_full_ = errno == ENOSPC || errno == EDQUOT;
      return unexpected(os_error("cannot write the file received for", target_));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    received_ += static_cast<std::uint64_t>(n);
  }
  if (!write_back_.after(fd_, received_))
    return unexpected(os_error("cannot write the file received for", target_));
  return {};
}

Expected<void, ReceiveError> FileReceiver::commit() {
  if (fd_ < 0) return unexpected(ReceiveError{"the receive of " + target_.string() + " has ended"});
  // Flushed before the rename, as otherwise a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (::fsync(fd_) != 0) {
    disk_full_ = errno == ENOSPC || errno == EDQUOT;
    auto error = os_error("cannot flush the file received for", target_);
    abort();
    return unexpected(error);
  }
  // The naming works on the open descriptor, so it has to come before the close.
  if (auto named = name_temporary_file(); !named) return named;
  ::close(std::exchange(fd_, -1));
  if (auto renamed = rename_over_target(); !renamed) return renamed;
  sync_folder(folder_of(target_));
  return {};
}

// An unnamed file gets its name only now, for the rename that follows at once.
Expected<void, ReceiveError> FileReceiver::name_temporary_file() {
  if (!temp_.empty()) return {};
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temp = temporary_name(target_);
    if (name_unnamed_file(fd_, temp)) {
      temp_ = std::move(temp);
      return {};
    }
    if (errno != EEXIST) break;
  }
  auto error = os_error("cannot name the file received for", target_);
  abort();
  return unexpected(error);
}

Expected<void, ReceiveError> FileReceiver::rename_over_target() {
  // Held over both the check and the rename, so that a withdrawal comes either before the check
  // and stops the rename, or after the rename is done.
  MutexLock lock(rename_mutex_);
  if (withdrawn_) {
    abort();
    return unexpected(ReceiveError{"the upload into " + target_.string() +
                                   " was dropped: the file was deleted meanwhile"});
  }
  int replaced = hold_replaced_file(target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    auto error = os_error("cannot rename over", target_);
    keep_replaced_file(replaced);
    abort();
    return unexpected(error);
  }
  release_replaced_file(replaced);
  // The temporary name is gone after the rename; cleared, so abort() has nothing to unlink.
  temp_.clear();
  return {};
}

void FileReceiver::withdraw() {
  MutexLock lock(rename_mutex_);
  withdrawn_ = true;
}

// May be called repeatedly: each resource is forgotten once it is let go.
void FileReceiver::abort() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::optional<std::uint64_t> free_space(const fs::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &status) != 0) return std::nullopt;
  // Counted in fragments, not in f_bsize blocks: 1000 available of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

Expected<void, ReceiveError> copy_file_safely(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return unexpected(os_error("cannot read", source));
  auto receiver = FileReceiver::create(target);
  if (!receiver) {
    ::close(in);
    return unexpected(receiver.error());
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = os_error("cannot read", source);
      ::close(in);
      // Returning drops the receiver, whose destructor removes the partial copy and leaves the
      // target untouched.
      return unexpected(error);
    }
    if (n == 0) break;
    if (auto ok = (*receiver)->write(buffer, static_cast<std::size_t>(n)); !ok) {
      ::close(in);
      return ok;
    }
  }
  ::close(in);
  return (*receiver)->commit();
}

}  // namespace pw::host
