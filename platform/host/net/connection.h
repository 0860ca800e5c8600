// One client's TCP connection on its I/O thread: the TLS stream, its handshake deadline, the
// outgoing queue and the reads. What it reads goes to the session's protocol on the module
// thread (through SessionLink and the module thread's queue); what the protocol sends comes
// back through this thread's queue. Reading pauses while the protocol holds frames back, while
// too many bytes read are still on their way to it, or while the client lets its answers pile
// up beyond the queue's bound: a client that sends without reading slows down alone.
//
// Everything here but the constructor runs on the connection's I/O thread.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "net/batch_queue.h"

namespace pw::host::net {

class SessionLink;

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  struct Limits {
    std::chrono::milliseconds handshake;
    std::chrono::milliseconds close;
    std::size_t max_queued_bytes;  // answers waiting to be written
  };
  // What a session may have read that its protocol has not taken yet.
  static constexpr std::size_t kMaxBytesOnTheirWay = 64 * 1024;

  Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
             BatchQueue& module, std::shared_ptr<SessionLink> link, Limits limits);
  ~Connection();

  void start();
  void send(std::string frame);
  // Frames already queued still go out; then the TLS close. Nothing more is read.
  void close();
  // Closes at once, without telling the client.
  void abort() { finish(); }
  void resume_input();
  // The protocol took `size` of the bytes read; `more`: it takes input now.
  void taken(std::size_t size, bool more);

 private:
  template <class F>
  void to_module(F&& job);
  void handshake_done(const asio::error_code& ec);
  void read_more();
  void read_done(const asio::error_code& ec, std::size_t size);
  void write_next();
  void write_done(const asio::error_code& ec);
  void shut_down_tls();
  void finish();

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::string address_;
  BatchQueue& module_;
  std::shared_ptr<SessionLink> link_;
  Limits limits_;
  asio::steady_timer timer_;  // the handshake's deadline, then the closing's
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t on_their_way_ = 0;
  // TLS hands over at most one record (16 KiB) a read: a larger buffer would lie idle.
  static constexpr std::size_t kBufferSize = 16 * 1024;
  std::unique_ptr<char[]> buffer_;  // only once the handshake is done
  bool handshaken_ = false;
  bool input_wanted_ = true;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool shutting_down_ = false;
  bool finished_ = false;
};

}  // namespace pw::host::net
