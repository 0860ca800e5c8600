// The sending end of a store: the local file read in chunks as the connection can take them.
// The size is fixed when the file is opened; a file that shrinks meanwhile fails the store
// rather than sending something else than announced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "penwright/base/expected.h"
#include "transfer_error.h"

namespace pw::clientlib {

class FileUpload {
 public:
  static Expected<std::unique_ptr<FileUpload>, TransferError> open(
      const std::filesystem::path& source);
  ~FileUpload();
  FileUpload(const FileUpload&) = delete;
  FileUpload& operator=(const FileUpload&) = delete;

  // The next at most `limit` bytes; empty once all of the file was read.
  Expected<std::string, TransferError> next_chunk(std::size_t limit);
  // How many bytes the next piece of at most `limit` bytes holds (0 once all was read).
  std::size_t next_size(std::size_t limit) const;
  // Reads the next `size` bytes (at most what is left) into `out`: the whole of them, or
  // an error.
  Expected<void, TransferError> read_into(char* out, std::size_t size);
  std::uint64_t size() const { return size_; }
  std::uint64_t sent() const { return sent_; }
  bool complete() const { return sent_ == size_; }

 private:
  FileUpload(std::filesystem::path source, int fd, std::uint64_t size)
      : source_(std::move(source)), fd_(fd), size_(size) {}

  std::filesystem::path source_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace pw::clientlib
