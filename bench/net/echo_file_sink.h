// The baseline's durable receiver: a stream written into a file the way the channel's
// receivers write a transferred file (in pieces of a chunk's size, the disk asked to start
// writing every few MiB, one flush at the end), without the channel's protocol around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_error.h"
#include "penwright/base/write_back.h"

namespace pw::netbench {

class EchoFileSink {
 public:
  static BenchResult<std::unique_ptr<EchoFileSink>> create(const std::filesystem::path& file);
  // Closes the file and leaves it: removing a large file takes long enough to be kept out of
  // the time of writing it.
  ~EchoFileSink();
  EchoFileSink(const EchoFileSink&) = delete;
  EchoFileSink& operator=(const EchoFileSink&) = delete;

  BenchResult<void> write(const char* data, std::size_t size);
  // Writes what is still held and flushes the file to disk.
  BenchResult<void> finish();

 private:
  EchoFileSink(std::filesystem::path file, int fd);
  BenchResult<void> write_piece();

  std::filesystem::path file_;
  int fd_ = -1;
  std::vector<char> piece_;
  std::size_t held_ = 0;
  std::uint64_t written_ = 0;
  WriteBack write_back_;
};

}  // namespace pw::netbench
