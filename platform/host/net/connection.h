// One client's TCP connection: the TLS stream, its handshake deadline, the outgoing queue and
// the reads, driving the session protocol. Reading pauses while the protocol holds frames
// back or the client lets its answers pile up beyond the queue's bound.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "net/session_protocol.h"

namespace pw::host::net {

class Connection final : public std::enable_shared_from_this<Connection>, private SessionPeer {
 public:
  struct Events {
    std::function<void()> logged_in;
    std::function<void()> finished;  // posted on the loop once the connection is closed
  };

  Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
             SessionContext& context, std::size_t max_queued_bytes, Events events);
  ~Connection() override;

  void start();
  // The host stops: the client is told, then the connection closes.
  void stop();
  // Closes at once, without telling the client.
  void abort() { finish(); }

 private:
  void send(std::string frame) override;
  void close() override;
  void resume_input() override;
  void logged_in() override;

  void handshake_done(const asio::error_code& ec);
  void read_more();
  void read_done(const asio::error_code& ec, std::size_t size);
  void flush();
  void write_next();
  void write_done(const asio::error_code& ec);
  void shut_down_tls();
  void finish();

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  SessionContext& context_;
  std::string address_;
  std::size_t max_queued_bytes_;
  Events events_;
  asio::steady_timer timer_;  // the handshake's deadline, then the closing's
  std::shared_ptr<SessionProtocol> protocol_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  // Only a connection that has finished its handshake gets a buffer to read into.
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::unique_ptr<char[]> buffer_;
  bool reading_ = false;
  bool writing_ = false;  // a write is under way, or a flush is posted
  bool closing_ = false;
  bool shutting_down_ = false;
  bool finished_ = false;
};

}  // namespace pw::host::net
