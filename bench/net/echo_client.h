// The baseline's client: one blocking TLS connection to the echo server, on the caller's
// thread. Round trips of given sizes, and streams in either direction.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_error.h"
#include "echo_file_sink.h"

namespace pw::netbench {

class EchoClient {
 public:
  // `nodelay` as the library sets it on its own connection.
  static BenchResult<std::unique_ptr<EchoClient>> connect(std::uint16_t port, bool nodelay);

  // A message of `request` bytes, answered with `answer` bytes (each at least the header).
  BenchResult<void> round_trip(std::uint64_t request, std::uint64_t answer);
  // The server sends `bytes` in file-sized pieces; they are read and dropped.
  BenchResult<void> download(std::uint64_t bytes);
  // `bytes` sent in file-sized pieces, then the server's short answer.
  BenchResult<void> upload(std::uint64_t bytes);
  // The same streams with the receiving end writing them into a file and flushing it: here
  // into `file` (left for the caller to remove), or on the server into a file of its folder
  // for stores, before it answers.
  BenchResult<void> download_to_file(std::uint64_t bytes, const std::filesystem::path& file);
  BenchResult<void> upload_to_file(std::uint64_t bytes);

 private:
  EchoClient();
  BenchResult<void> send_stream(std::uint64_t bytes, bool to_file);
  // `sink`, when given, gets every byte read.
  BenchResult<void> read_answer(std::uint64_t bytes, EchoFileSink* sink = nullptr);

  asio::io_context io_;
  std::unique_ptr<asio::ssl::context> tls_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::string message_;  // the last round trip's message, kept for the next one
  std::vector<char> buffer_;
};

}  // namespace pw::netbench
