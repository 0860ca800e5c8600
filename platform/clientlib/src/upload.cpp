/*
 * Reads a regular file once from start to end, in pieces whose size the caller limits. Opening
 * fixes the size, and each piece is cut to what is left of it, so bytes appended later are not
 * read. next_chunk() goes through read_into(), the one place that advances the sent count.
 */
#include "upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pw::clientlib {

Expected<std::unique_ptr<FileUpload>, TransferError> FileUpload::open(
    const std::filesystem::path& source) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unexpected(
        TransferError{"Cannot read " + source.string() + ": " + std::strerror(errno)});
  struct stat st {};
  // Checked on the open descriptor rather than the path, so type and size belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(TransferError{"Cannot read " + source.string() + ": not a file"});
  }
  return std::unique_ptr<FileUpload>(
      new FileUpload(source, fd, static_cast<std::uint64_t>(st.st_size)));
}

FileUpload::~FileUpload() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileUpload::next_size(std::size_t limit) const {
  // Compared in 64 bits; the result is at most limit, so narrowing it loses nothing.
  return static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_ - sent_));
}

Expected<std::string, TransferError> FileUpload::next_chunk(std::size_t limit) {
  std::string chunk(next_size(limit), '\0');
  if (auto read = read_into(chunk.data(), chunk.size()); !read) return unexpected(read.error());
  return chunk;
}

Expected<void, TransferError> FileUpload::read_into(char* out, std::size_t size) {
  size = next_size(size);
  std::size_t got = 0;
  // read() may return less than asked, hence the loop.
  while (got < size) {
    ssize_t n = ::read(fd_, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return unexpected(
          TransferError{"Cannot read " + source_.string() + ": " + std::strerror(errno)});
    if (n == 0)
      return unexpected(TransferError{source_.string() + " became shorter while it was sent"});
    got += static_cast<std::size_t>(n);
  }
  // Counted only once the whole piece is in; a failed piece leaves sent_ as it was.
  sent_ += got;
  return {};
}

}  // namespace pw::clientlib
