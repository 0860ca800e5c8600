/*
 * Runs one login at a time over TLS as a chain of asynchronous steps, each begun when the one
 * before completes. login() binds, connects and shakes hands, then takes the same path as again():
 * send_login() writes the frames and read_answer() reads until the login is settled. Success and
 * failure both leave through finish(), which calls the caller's callback. The steps share one
 * output buffer, callback and start time, so the next login must wait for that callback.
 */
#include "login_client.h"

#include <asio/write.hpp>
#include <utility>

#include "penwright/channel/messages.h"

namespace pw::netbench {

LoginClient::LoginClient(asio::io_context& io, asio::ssl::context& tls,
                         asio::ip::tcp::endpoint host, std::string source)
    : stream_(io, tls), host_(std::move(host)), source_(std::move(source)) {}

void LoginClient::login(const std::string& user, const std::string& password, Done done) {
  done_ = std::move(done);
  started_ = std::chrono::steady_clock::now();
  auto& socket = stream_.lowest_layer();
  asio::error_code ec;
  socket.open(asio::ip::tcp::v4(), ec);
  // Binding before the connect fixes the source address the host sees; port 0 lets the system pick
  // a free port.
  if (!ec) socket.bind({asio::ip::make_address(source_, ec), 0}, ec);
  if (ec) return finish({false, false, "cannot bind " + source_ + ": " + ec.message(), {}});
  // The captured shared pointer keeps the client alive while the operation is pending, so a
  // shared_ptr must already own it.
  socket.async_connect(
      host_, [self = shared_from_this(), user, password](const asio::error_code& ec) {
        if (ec) return self->finish({false, false, "cannot connect: " + ec.message(), {}});
        self->stream_.async_handshake(
            asio::ssl::stream_base::client, [self, user, password](const asio::error_code& ec) {
              if (ec) return self->finish({false, false, "TLS handshake: " + ec.message(), {}});
              self->send_login(user, password, true);
            });
      });
}

void LoginClient::again(const std::string& user, const std::string& password, Done done) {
  done_ = std::move(done);
  started_ = std::chrono::steady_clock::now();
  send_login(user, password, false);
}

void LoginClient::send_login(const std::string& user, const std::string& password,
                             bool with_hello) {
  out_.clear();
  if (with_hello) out_ = channel::encode(channel::Hello{channel::kProtocolVersion, "netbench"});
  out_ += channel::encode(channel::Login{user, channel::Login::Method::password, password, false});
  // asio does not copy the buffer, so out_ is a member and must stay unchanged until the handler
  // runs.
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      if (ec)
                        return self->finish({false, false, "cannot send: " + ec.message(), {}});
                      self->read_answer();
                    });
}

void LoginClient::read_answer() {
  stream_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     const asio::error_code& ec, std::size_t n) {
    if (ec) return self->finish({false, false, "the host closed: " + ec.message(), {}});
    auto frames = self->decoder_.feed(self->buffer_.data(), n);
    if (!frames) return self->finish({false, false, frames.error().message, {}});
    for (const auto& frame : *frames) {
      if (frame.type == channel::FrameType::shutdown)
        return self->finish({false, false, "the host ended the session", {}});
      if (frame.type != channel::FrameType::login_result) continue;
      auto result = channel::decode_login_result(frame.payload);
      if (!result) return self->finish({false, false, result.error().message, {}});
      return self->finish({true, result->ok, result->message, {}});
    }
    self->read_answer();
  });
}

void LoginClient::finish(LoginAnswer answer) {
  answer.took = std::chrono::steady_clock::now() - started_;
  // Emptying done_ before the call lets the callback start another login with again(), which sets
  // done_ anew; a repeated finish() finds it null and calls nothing.
  if (auto done = std::exchange(done_, nullptr)) done(answer);
}

void LoginClient::close() {
  asio::error_code ignored;
  stream_.lowest_layer().close(ignored);
}

}  // namespace pw::netbench
