#include "net/connection.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

bool is_disconnect(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
                       SessionContext& context, std::size_t max_queued_bytes, Events events)
    : stream_(std::move(socket), tls),
      context_(context),
      address_(std::move(address)),
      max_queued_bytes_(max_queued_bytes),
      events_(std::move(events)),
      timer_(context.host.loop()) {}

Connection::~Connection() {
  if (protocol_) protocol_->closed();
}

void Connection::start() {
  timer_.expires_after(context_.timeouts.handshake);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->protocol_) return;
    self->context_.peer_log.info("no handshake",
                                 "no TLS handshake from " + self->address_ + " in time");
    self->finish();
  });
  stream_.async_handshake(
      asio::ssl::stream_base::server,
      [self = shared_from_this()](const asio::error_code& ec) { self->handshake_done(ec); });
}

void Connection::stop() {
  if (protocol_)
    protocol_->stop();
  else
    finish();
}

void Connection::handshake_done(const asio::error_code& ec) {
  if (finished_) return;
  timer_.cancel();
  if (ec) {
    context_.peer_log.info("bad handshake",
                           "TLS handshake with " + address_ + " failed: " + ec.message());
    return finish();
  }
  buffer_ = std::make_unique<char[]>(kBufferSize);
  protocol_ =
      std::make_shared<SessionProtocol>(context_, static_cast<SessionPeer&>(*this), address_);
  protocol_->start();
  read_more();
}

// ---- Reading ------------------------------------------------------------------------------

void Connection::read_more() {
  if (reading_ || closing_ || finished_ || !protocol_) return;
  if (!protocol_->wants_input() || queued_bytes_ > max_queued_bytes_) return;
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
  protocol_->receive(buffer_.get(), size);
  read_more();
}

void Connection::resume_input() {
  read_more();
}

void Connection::logged_in() {
  if (events_.logged_in) events_.logged_in();
}

// ---- Writing ------------------------------------------------------------------------------

void Connection::send(std::string frame) {
  if (closing_ || finished_) return;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (writing_) return;
  // The first frame of a turn of the loop goes out at once: a lone session waits for nothing
  // else. Those of the other sessions served in the same turn go out together after every
  // ready read has been served: with many busy sessions, waking their readers together costs
  // far less than waking each as its answer is made.
  if (!context_.answered_this_turn) {
    context_.answered_this_turn = true;
    asio::post(context_.host.loop(), [&context = context_] { context.answered_this_turn = false; });
    return write_next();
  }
  writing_ = true;
  asio::post(context_.host.loop(), [self = shared_from_this()] { self->flush(); });
}

void Connection::flush() {
  if (finished_) {
    writing_ = false;
    queue_.clear();
    return;
  }
  write_next();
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
  if (queue_.empty() && !closing_) protocol_->drained();
  if (!queue_.empty()) {
    if (!writing_) write_next();
  } else if (closing_) {
    shut_down_tls();
  }
  read_more();
}

// ---- Closing ------------------------------------------------------------------------------

// Frames already queued still go out; then the TLS close, bounded by the closing deadline.
void Connection::close() {
  if (closing_ || finished_) return;
  closing_ = true;
  timer_.expires_after(context_.timeouts.close);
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
  if (protocol_) protocol_->closed();
  if (auto done = std::move(events_.finished))
    asio::post(context_.host.loop(), [self = shared_from_this(), done] { done(); });
}

}  // namespace pw::host::net
