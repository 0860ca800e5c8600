// The receiving end of a fetch: the file goes into a temporary file beside its target and
// replaces the target only once all of it has arrived, so a broken or refused transfer leaves
// the old file exactly as it was and no temporary file behind. Where the file system allows,
// the temporary file has no name until then: a program killed in the middle leaves nothing.
// Elsewhere it is ".NAME.part-XXXXXX", held locked while written; the next fetch of the same
// target removes those that nobody holds any more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "penwright/base/expected.h"
#include "penwright/base/write_back.h"
#include "transfer_error.h"

namespace pw::clientlib {

class FileDownload {
 public:
  static Expected<std::unique_ptr<FileDownload>, TransferError> open(
      const std::filesystem::path& target, std::uint64_t size);
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // Fails when the data goes beyond the announced size. The disk is asked to start writing
  // every few MiB, so that finish()'s flush has only the last of the file left to wait for.
  Expected<void, TransferError> write(std::string_view data);
  // The host's end of the file: `total` and what arrived must both be the announced size.
  // Then the file is flushed to disk and renamed over the target.
  Expected<void, TransferError> finish(std::uint64_t total);
  // Drops the temporary file (also what the destructor does before finish).
  void discard();

  std::uint64_t received() const { return received_; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  FileDownload(std::filesystem::path target, std::string temp, int fd, std::uint64_t size)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), size_(size) {}
  TransferError failure(const std::string& what) const;
  Expected<void, TransferError> name_temporary_file();

  std::filesystem::path target_;
  std::string temp_;  // empty while the temporary file has no name
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t received_ = 0;
  WriteBack write_back_;
};

// Removes the part files of `target` left by fetches that ended without cleaning up (a killed
// program): those that no fetch holds locked.
void remove_stale_part_files(const std::filesystem::path& target);

}  // namespace pw::clientlib
