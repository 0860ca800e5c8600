#include "net/connection.h"

#include <asio/write.hpp>

#include "net/session_link.h"
#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

bool is_disconnect(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
                       BatchQueue& module, std::shared_ptr<SessionLink> link, Limits limits)
    : stream_(std::move(socket), tls),
      address_(std::move(address)),
      module_(module),
      link_(std::move(link)),
      limits_(limits),
      timer_(stream_.get_executor()) {}

// The link is the module thread's: the last hold on it is let go there.
Connection::~Connection() {
  if (link_) module_.push([link = std::move(link_)] {});
}

template <class F>
void Connection::to_module(F&& job) {
  module_.push([link = link_, job = std::forward<F>(job)]() mutable { job(*link); });
}

void Connection::start() {
  timer_.expires_after(limits_.handshake);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->handshaken_ || self->finished_) return;
    self->to_module([text = "no TLS handshake from " + self->address_ + " in time"](
                        SessionLink& l) mutable { l.log_peer("no handshake", std::move(text)); });
    self->finish();
  });
  stream_.async_handshake(
      asio::ssl::stream_base::server,
      [self = shared_from_this()](const asio::error_code& ec) { self->handshake_done(ec); });
}

void Connection::handshake_done(const asio::error_code& ec) {
  if (finished_) return;
  timer_.cancel();
  if (ec) {
    to_module([text = "TLS handshake with " + address_ + " failed: " + ec.message()](
                  SessionLink& l) mutable { l.log_peer("bad handshake", std::move(text)); });
    return finish();
  }
  handshaken_ = true;
  buffer_ = std::make_unique<char[]>(kBufferSize);
  to_module([](SessionLink& l) { l.handshake_done(); });
  read_more();
}

// ---- Reading ------------------------------------------------------------------------------

void Connection::read_more() {
  if (reading_ || closing_ || finished_ || !handshaken_) return;
  if (!input_wanted_ || on_their_way_ >= kMaxBytesOnTheirWay) return;
  if (queued_bytes_ > limits_.max_queued_bytes) return;
  reading_ = true;
  stream_.async_read_some(asio::buffer(buffer_.get(), kBufferSize),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->read_done(ec, n);
                          });
}

void Connection::read_done(const asio::error_code& ec, std::size_t size) {
  reading_ = false;
  if (finished_) return;
  if (closing_) {
    // The read was cancelled (or raced the close) so that the TLS close can go ahead.
    if (!writing_) shut_down_tls();
    return;
  }
  if (ec) {
    if (!is_disconnect(ec)) log::info("reading from " + address_ + " failed: " + ec.message());
    return finish();
  }
  on_their_way_ += size;
  to_module([bytes = std::string(buffer_.get(), size)](SessionLink& l) { l.receive(bytes); });
  read_more();
}

void Connection::taken(std::size_t size, bool more) {
  on_their_way_ -= std::min(size, on_their_way_);
  input_wanted_ = more;
  read_more();
}

void Connection::resume_input() {
  input_wanted_ = true;
  read_more();
}

// ---- Writing ------------------------------------------------------------------------------

void Connection::send(std::string frame) {
  if (closing_ || finished_) return;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (!writing_) write_next();
}

void Connection::write_next() {
  writing_ = true;
  asio::async_write(stream_, asio::buffer(queue_.front()),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->write_done(ec);
                    });
}

void Connection::write_done(const asio::error_code& ec) {
  writing_ = false;
  if (finished_) {
    queue_.clear();
    return;
  }
  if (ec) {
    if (!is_disconnect(ec)) log::info("writing to " + address_ + " failed: " + ec.message());
    return finish();
  }
  queued_bytes_ -= queue_.front().size();
  queue_.pop_front();
  if (queue_.empty() && !closing_) to_module([](SessionLink& l) { l.drained(); });
  if (!queue_.empty())
    write_next();
  else if (closing_)
    shut_down_tls();
  read_more();
}

// ---- Closing ------------------------------------------------------------------------------

void Connection::close() {
  if (closing_ || finished_) return;
  closing_ = true;
  timer_.expires_after(limits_.close);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->finish();
  });
  if (!writing_) shut_down_tls();
}

void Connection::shut_down_tls() {
  if (finished_ || shutting_down_) return;
  if (reading_) {
    // A TLS close must not run beside a read: cancel it, and come back when it has ended.
    asio::error_code ignored;
    stream_.next_layer().cancel(ignored);
    return;
  }
  shutting_down_ = true;
  stream_.async_shutdown([self = shared_from_this()](const asio::error_code&) { self->finish(); });
}

void Connection::finish() {
  if (finished_) return;
  finished_ = true;
  closing_ = true;
  timer_.cancel();
  asio::error_code ignored;
  stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.next_layer().close(ignored);
  // A write still in flight reads the frame at the front until it completes: keep that one.
  queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
  queued_bytes_ = 0;
  to_module([](SessionLink& l) { l.connection_closed(); });
}

}  // namespace pw::host::net
