#include "connection.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <memory>

namespace pw::clientlib {
namespace {

std::chrono::milliseconds tick_interval(std::chrono::milliseconds timeout) {
  return std::clamp(timeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

asio::ssl::context make_tls_context() {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
  // No chain or name check: the certificate itself is pinned once the handshake is done.
  tls.set_verify_mode(asio::ssl::verify_none);
  return tls;
}

std::string peer_certificate(SSL* ssl) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return {};
  unsigned char* out = nullptr;
  int n = i2d_X509(cert, &out);
  X509_free(cert);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

}  // namespace

Connection::Connection(EventQueue& events, ProtocolOptions options)
    : options_(options),
      work_(asio::make_work_guard(io_)),
      tls_(make_tls_context()),
      stream_(io_, tls_),
      resolver_(io_),
      tick_timer_(io_),
      close_timer_(io_),
      protocol_(events, options) {
  protocol_.set_state_observer(
      [this](ClientProtocol::State state) { ready_ = state == ClientProtocol::State::ready; });
  thread_ = std::thread([this] { io_.run(); });
}

Connection::~Connection() {
  close();
  work_.reset();
  io_.stop();
  thread_.join();
  protocol_.set_state_observer(nullptr);  // ready_ dies before the protocol does
}

std::string Connection::close_reason() const {
  std::lock_guard lock(reason_mutex_);
  return close_reason_;
}

Expected<std::string, ConnectError> Connection::open(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout) {
  using Result = Expected<std::string, ConnectError>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto settled = std::make_shared<bool>(false);
  std::string where = host + ":" + std::to_string(port);
  auto settle = [this, promise, settled](Result r) {
    if (*settled) return;
    *settled = true;
    tick_timer_.cancel();
    promise->set_value(std::move(r));
  };
  asio::post(io_, [=, this] {
    tick_timer_.expires_after(timeout);
    tick_timer_.async_wait([=, this](std::error_code ec) {
      if (ec || *settled) return;
      std::error_code ignored;
      stream_.lowest_layer().close(ignored);
      settle(unexpected(ConnectError{"Cannot reach " + where + ": no answer in time"}));
    });
    resolver_.async_resolve(host, std::to_string(port), [=, this](std::error_code ec, auto found) {
      if (ec)
        return settle(unexpected(ConnectError{"Cannot reach " + where + ": " + ec.message()}));
      asio::async_connect(stream_.lowest_layer(), found, [=, this](std::error_code ec, auto) {
        if (ec)
          return settle(unexpected(ConnectError{"Cannot reach " + where + ": " + ec.message()}));
        // Each request waits for its answer: small frames go out at once (no Nagle).
        std::error_code ignored;
        stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
        stream_.async_handshake(asio::ssl::stream_base::client, [=, this](std::error_code ec) {
          if (ec)
            return settle(unexpected(
                ConnectError{"The TLS handshake with " + where + " failed: " + ec.message()}));
          std::string der = peer_certificate(stream_.native_handle());
          if (der.empty())
            return settle(unexpected(ConnectError{where + " presented no certificate"}));
          settle(std::move(der));
          start_reading();
          start_ticking();
        });
      });
    });
  });
  return promise->get_future().get();
}

LoginOutcome Connection::login(const channel::Hello& hello, const channel::Login& login,
                               std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<LoginOutcome>>();
  auto future = promise->get_future();
  post([=](ClientProtocol& p, TimePoint now) {
    p.start(
        hello, login, [promise](LoginOutcome o) { promise->set_value(std::move(o)); }, now);
  });
  // The protocol times the login out itself; this only guards against a stuck thread.
  if (future.wait_for(timeout + std::chrono::seconds(5)) != std::future_status::ready) {
    post([](ClientProtocol& p, TimePoint) { p.lose("The host did not answer the login in time"); });
    return {false, {}, "The host did not answer the login in time"};
  }
  return future.get();
}

void Connection::post(std::function<void(ClientProtocol&, TimePoint)> op) {
  asio::post(io_, [this, op = std::move(op)] {
    op(protocol_, Clock::now());
    after_protocol();
  });
}

void Connection::close() {
  if (close_requested_.exchange(true)) return;
  auto closed = closed_.get_future();
  asio::post(io_, [this] {
    if (shut_) return;
    closing_ = true;
    protocol_.close("The connection was closed");
    after_protocol();
  });
  // Enough for the last frames to leave and the host to see the end of the stream.
  if (closed.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    asio::post(io_, [this] { finish_close(); });
    closed.wait_for(std::chrono::seconds(1));
  }
}

void Connection::start_reading() {
  reading_ = true;
  stream_.async_read_some(asio::buffer(read_buffer_), [this](std::error_code ec, std::size_t n) {
    if (shut_) return;
    if (ec) {
      if (closing_) return finish_close();
      protocol_.lose("The connection to the host was lost");
      return after_protocol();
    }
    protocol_.feed(read_buffer_.data(), n, Clock::now());
    after_protocol();
    if (!shut_) start_reading();
  });
}

void Connection::start_ticking() {
  tick_timer_.expires_after(tick_interval(options_.timeout));
  tick_timer_.async_wait([this](std::error_code ec) {
    if (ec || shut_) return;
    protocol_.tick(Clock::now());
    after_protocol();
    if (!shut_) start_ticking();
  });
}

void Connection::after_protocol() {
  if (protocol_.closed()) {
    std::lock_guard lock(reason_mutex_);
    close_reason_ = protocol_.close_reason();
  }
  pump();
}

void Connection::pump() {
  if (writing_ || shut_) return;
  auto out = protocol_.next_output(Clock::now());
  if (!out) {
    if (!protocol_.closed()) return;
    // Without a read under way (the handshake never finished) no end of stream would be seen.
    if (!closing_ || !reading_) return finish_close();
    // Half-close: the host reads the end of the stream and closes; its end tells us it did.
    std::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    close_timer_.expires_after(std::chrono::seconds(1));
    close_timer_.async_wait([this](std::error_code ec) {
      if (!ec) finish_close();
    });
    return;
  }
  writing_ = true;
  write_buffer_ = std::move(*out);
  asio::async_write(stream_, asio::buffer(write_buffer_), [this](std::error_code ec, std::size_t) {
    writing_ = false;
    if (shut_) return;
    if (ec) protocol_.lose("The connection to the host was lost");
    after_protocol();
  });
}

void Connection::finish_close() {
  if (shut_) return;
  shut_ = true;
  ready_ = false;
  std::error_code ignored;
  tick_timer_.cancel();
  close_timer_.cancel();
  resolver_.cancel();
  stream_.lowest_layer().close(ignored);
  closed_.set_value();
}

}  // namespace pw::clientlib
