// Receiving a file safely: the bytes go to a temporary file in the target's folder, which is
// flushed to disk and renamed over the target only when the whole file has arrived. A
// receiver dropped before commit() removes its temporary file and leaves the target as it was.
// Where the file system allows, the temporary file has no name until commit() gives it one,
// just before the rename: a host that dies while receiving leaves nothing behind, and no
// directory search sees a file on its way. The new file keeps the mode of the one it replaces.
//
// A receiver is used from one thread at a time (the host's loop writes into it, a thread of
// its own commits it), but for withdraw(), which may come from any thread: rename_mutex_
// guards the withdrawal against the rename. The target is constant after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "penwright/base/expected.h"
#include "penwright/base/mutex.h"
#include "penwright/base/write_back.h"

namespace pw::host {

struct ReceiveError {
  std::string message;
};

class FileReceiver {
 public:
  static Expected<std::shared_ptr<FileReceiver>, ReceiveError> create(
      const std::filesystem::path& target);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // The disk is asked to start writing every few MiB, so that commit()'s flush has only the
  // last of the file left to wait for rather than all of it.
  Expected<void, ReceiveError> write(const void* data, std::size_t size);
  // Flushes, renames over the target and flushes the folder.
  Expected<void, ReceiveError> commit();
  void abort();
  // The target was deleted while this receive was under way: commit() then drops what was
  // received instead of bringing the file back. From any thread; a rename already under way
  // finishes first, so that whoever deletes the target next finds the renamed file.
  void withdraw();

  const std::filesystem::path& target() const { return target_; }
  std::uint64_t received() const { return received_; }
  // A write or the flush failed for want of room on the disk (or of the owner's quota).
  bool disk_full() const { return disk_full_; }

 private:
  FileReceiver(std::filesystem::path target, std::filesystem::path temp, int fd);
  Expected<void, ReceiveError> name_temporary_file();
  Expected<void, ReceiveError> rename_over_target();

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty while the temporary file has no name
  int fd_ = -1;
  std::uint64_t received_ = 0;
  WriteBack write_back_;
  Mutex rename_mutex_;  // between commit()'s rename and withdraw()
  bool withdrawn_ PW_GUARDED_BY(rename_mutex_) = false;
  bool disk_full_ = false;
};

// The bytes an unprivileged writer may still put on the file system of `folder`; none when
// that cannot be told.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// Copies a file to `target` through a receiver (used for the files the host sends to local
// targets, and for local uploads).
Expected<void, ReceiveError> copy_file_safely(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

}  // namespace pw::host
