// One TLS connection to a host with its own I/O thread, driving a ClientProtocol: bytes read
// go into the protocol, its output is written one piece at a time (so an upload moves only as
// fast as the connection takes it), and a timer gives it the time. Every protocol call runs
// on the I/O thread; the library reaches it through post().
#pragma once

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "penwright/base/expected.h"
#include "protocol.h"

namespace pw::clientlib {

struct ConnectError {
  std::string message;
};

class Connection {
 public:
  Connection(EventQueue& events, ProtocolOptions options);
  // Closes the connection (as close() does) and ends the I/O thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and does the TLS handshake; the host's certificate (DER) on success. Blocks.
  Expected<std::string, ConnectError> open(const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds timeout);
  // Sends hello and login and waits for the host's answer.
  LoginOutcome login(const channel::Hello& hello, const channel::Login& login,
                     std::chrono::milliseconds timeout);
  // Runs `op` on the I/O thread, then sends what it produced.
  void post(std::function<void(ClientProtocol&, TimePoint)> op);
  // Ends the session: what is queued is still sent, then the connection closes. Blocks
  // briefly.
  void close();

  bool ready() const { return ready_; }
  std::string close_reason() const;

 private:
  void start_reading();
  void start_ticking();
  void after_protocol();
  void pump();
  void finish_close();

  ProtocolOptions options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ssl::context tls_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer tick_timer_;
  asio::steady_timer close_timer_;
  ClientProtocol protocol_;
  std::array<char, 64 * 1024> read_buffer_{};
  std::string write_buffer_;
  bool writing_ = false;
  bool reading_ = false;
  bool closing_ = false;  // the library ends the session: flush, then close
  bool shut_ = false;     // the socket is closed
  std::atomic<bool> ready_{false};
  std::atomic<bool> close_requested_{false};
  mutable std::mutex reason_mutex_;
  std::string close_reason_;
  std::promise<void> closed_;
  std::thread thread_;
};

}  // namespace pw::clientlib
