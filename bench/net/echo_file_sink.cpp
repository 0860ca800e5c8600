/*
 * Gathers a stream of arbitrary cuts into 256 KiB pieces and writes each to a file it owns. create
 * opens or truncates the file, write may then be called any number of times, and finish must come
 * last: the destructor only closes the descriptor, so bytes still held are lost without it. An
 * error from any step means the file is incomplete.
 */
#include "echo_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "echo_wire.h"

namespace pw::netbench {

EchoFileSink::EchoFileSink(std::filesystem::path file, int fd)
    : file_(std::move(file)), fd_(fd), piece_(kStreamPiece) {}

BenchResult<std::unique_ptr<EchoFileSink>> EchoFileSink::create(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return unexpected(BenchError{"cannot create " + file.string() + ": " + std::strerror(errno)});
  return std::unique_ptr<EchoFileSink>(new EchoFileSink(file, fd));
}

EchoFileSink::~EchoFileSink() {
  ::close(fd_);
}

// Three calls of 100000 bytes fill the piece during the third, which adds 62144 bytes, writes the
// piece out and holds the remaining 37856.
BenchResult<void> EchoFileSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t take = std::min(size, piece_.size() - held_);
    std::memcpy(piece_.data() + held_, data, take);
    held_ += take;
    data += take;
    size -= take;
    if (held_ == piece_.size()) {
      if (auto done = write_piece(); !done) return done;
    }
  }
  return {};
}

BenchResult<void> EchoFileSink::write_piece() {
  for (std::size_t at = 0; at < held_;) {
    ssize_t n = ::write(fd_, piece_.data() + at, held_ - at);
    // Interrupted before anything was written, so the same range is tried again; a short write
    // instead moves `at` forward.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return unexpected(BenchError{"cannot write " + file_.string() + ": " + std::strerror(errno)});
    at += static_cast<std::size_t>(n);
  }
  // Counted only once the whole piece is out, so written_ is the file's length so far.
  written_ += held_;
  held_ = 0;
  write_back_.after(fd_, written_);  // as the host and the library do
  return {};
}

BenchResult<void> EchoFileSink::finish() {
  // Writes the last, partly filled piece; with nothing held the loop is skipped and only the flush
  // remains.
  if (auto done = write_piece(); !done) return done;
  if (::fsync(fd_) != 0)
    return unexpected(BenchError{"cannot flush " + file_.string() + ": " + std::strerror(errno)});
  return {};
}

}  // namespace pw::netbench
