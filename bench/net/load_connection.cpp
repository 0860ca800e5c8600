/*
 * Drives one connection as a chain of asynchronous steps, each started from the completion handler
 * of the one before. Opening leads through the handshake and greeting to the ready callback; after
 * that, sending, awaiting and recording a sample repeat until the shared stop flag is seen. With
 * one step under way at a time, a single output string and a single read buffer are enough.
 * Handlers hold a shared pointer to the connection, so it must be owned by one before it is
 * opened.
 */
#include "load_connection.h"

#include <asio/write.hpp>
#include <cstdint>
#include <utility>

namespace pw::netbench {

LoadConnection::LoadConnection(asio::io_context& io, asio::ssl::context& tls,
                               std::unique_ptr<Exchange> exchange, LoadShared& shared)
    : stream_(io, tls), exchange_(std::move(exchange)), shared_(shared), pace_(io) {}

void LoadConnection::open(Ready ready) {
  ready_ = std::move(ready);
  stream_.lowest_layer().async_connect(
      shared_.host, [self = shared_from_this()](const asio::error_code& ec) {
        if (ec) return self->fail("cannot connect: " + ec.message());
        asio::error_code ignored;
        // Set before the handshake so that it covers those messages too; a failure to set it is
        // dropped and the connection goes on.
        if (self->shared_.nodelay)
          self->stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
        self->stream_.async_handshake(asio::ssl::stream_base::client,
                                      [self](const asio::error_code& ec) {
                                        if (ec) return self->fail("TLS handshake: " + ec.message());
                                        self->greet();
                                      });
      });
}

void LoadConnection::greet() {
  out_ = exchange_->greeting();
  if (out_.empty()) {
    // Emptying the member before the call keeps the callback to one use, and tells a later failure
    // that opening is over.
    if (auto ready = std::exchange(ready_, nullptr)) ready(true);
    return;
  }
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      if (ec) return self->fail("cannot send the login: " + ec.message());
                      self->await(Exchange::Progress::greeted);
                    });
}

// Reads until the exchange reports `wanted` (or a failure).
void LoadConnection::await(Exchange::Progress wanted) {
  stream_.async_read_some(asio::buffer(buffer_), [self = shared_from_this(), wanted](
                                                     const asio::error_code& ec, std::size_t n) {
    if (ec) return self->fail("the connection broke: " + ec.message());
    auto progress = self->exchange_->consume(self->buffer_.data(), n);
    if (progress == Exchange::Progress::failed) return self->fail(self->exchange_->error());
    // A read may end partway through a message, so anything short of the wanted progress reads
    // again.
    if (progress != wanted) return self->await(wanted);
    self->got(progress);
  });
}

void LoadConnection::got(Exchange::Progress progress) {
  if (progress == Exchange::Progress::greeted) {
    if (auto ready = std::exchange(ready_, nullptr)) ready(true);
    return;
  }
  samples_.push_back({started_, LoadClock::now()});
  issue();
}

void LoadConnection::run_requests() {
  if (failed()) return;  // already counted as idle
  samples_.reserve(4096);
  // Paced connections start spread over one interval, so that they do not send in step.
  auto offset = shared_.interval * (reinterpret_cast<std::uintptr_t>(this) % 997) / 997;
  next_due_ = LoadClock::now() + offset;
  issue();
}

void LoadConnection::issue() {
  if (shared_.stopping.load(std::memory_order_relaxed)) {
    shared_.idle.fetch_add(1);
    return;
  }
  if (shared_.interval == LoadClock::duration::zero()) {
    started_ = LoadClock::now();
    return send_request();
  }
  // Timed from the due moment, not the sending: with a 10 ms interval, a request due at 110 but
  // held up until 117 and answered at 120 counts as 10 ms, and the next is due at 120.
  started_ = next_due_;
  next_due_ += shared_.interval;
  if (started_ <= LoadClock::now()) return send_request();
  pace_.expires_at(started_);
  pace_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec) return self->fail("the pacing timer failed: " + ec.message());
    // The stop flag may have been set during the wait, so it is checked again before sending.
    if (self->shared_.stopping.load(std::memory_order_relaxed)) {
      self->shared_.idle.fetch_add(1);
      return;
    }
    self->send_request();
  });
}

void LoadConnection::send_request() {
  // Kept in a member because the write refers to these bytes until it completes.
  out_ = exchange_->next_request();
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      if (ec) return self->fail("cannot send a request: " + ec.message());
                      self->await(Exchange::Progress::answered);
                    });
}

// Keeps the first error only. While opening, it reports through the ready callback and leaves the
// idle count alone.
void LoadConnection::fail(const std::string& why) {
  // Once the run stops, connections are closed under their operations: that is no failure.
  if (error_.empty() && !shared_.stopping) error_ = why;
  if (auto ready = std::exchange(ready_, nullptr)) return ready(false);
  // A connection that fails while requests run counts as idle, so the end is not held up.
  shared_.idle.fetch_add(1);
}

void LoadConnection::close() {
  // Cancelling makes a pending wait complete with an error, which releases the handler's hold on
  // the connection.
  pace_.cancel();
  asio::error_code ignored;
  stream_.lowest_layer().close(ignored);
}

}  // namespace pw::netbench
