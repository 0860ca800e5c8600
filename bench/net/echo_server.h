// The baseline's server: one thread, one event loop, TLS 1.3, answering every message with an
// answer of the size the message asks for. It does what the host's channel does for a request
// (read a whole message, write one answer, one file piece in flight at a time) and nothing
// else, so the difference to the host is the host's own work.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <cstdint>
#include <filesystem>

#include "bench_error.h"

namespace pw::netbench {

struct EchoServerOptions {
  std::filesystem::path data_dir;  // whose TLS key and certificate the server presents
  bool nodelay = false;            // TCP_NODELAY on accepted connections, as the host has it
  std::filesystem::path file_dir;  // where the streams asked to go to a file are written
};

class EchoServer {
 public:
  static BenchResult<std::unique_ptr<EchoServer>> listen(asio::io_context& io,
                                                         const EchoServerOptions& options);
  std::uint16_t port() const;
  void run();

 private:
  EchoServer(asio::io_context& io, std::unique_ptr<asio::ssl::context> tls, bool nodelay,
             std::filesystem::path file_dir);
  void accept();

  asio::io_context& io_;
  std::unique_ptr<asio::ssl::context> tls_;
  asio::ip::tcp::acceptor acceptor_;
  bool nodelay_;
  std::filesystem::path file_dir_;
  std::uint64_t connections_ = 0;
};

}  // namespace pw::netbench
