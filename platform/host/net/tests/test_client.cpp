/*
 * Drives one TLS connection to a host from the test's own thread. After the constructor's blocking
 * connect, the asynchronous reads and writes move only while a call here runs the loop. Received
 * bytes go through the decoder into a queue of frames, which read() empties one at a time and on
 * which expect(), login(), request() and closed_within() are built. Once closed_ is set no new
 * read or write starts, but frames already queued can still be taken.
 */
#include "test_client.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>

namespace pw::host::net::testing {

TestClient::TestClient(std::uint16_t port, const std::string& source, bool may_fail) {
  SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
  tls_.set_verify_mode(asio::ssl::verify_none);  // tests trust the host they started
  asio::error_code ec;
  auto& socket = stream_.next_layer();
  socket.open(asio::ip::tcp::v4(), ec);
  // Port 0 lets the system pick a free local port. Each step runs only if the ones before it
  // succeeded, so ec keeps the first failure.
  if (!ec) socket.bind({asio::ip::make_address(source), 0}, ec);
  if (!ec) socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (!ec) stream_.handshake(asio::ssl::stream_base::client, ec);
  if (ec) {
    if (!may_fail)
      ADD_FAILURE() << "cannot reach the host on port " << port << ": " << ec.message();
    closed_ = true;
  }
}

TestClient::~TestClient() {
  asio::error_code ignored;
  stream_.next_layer().close(ignored);
}

void TestClient::send(const std::string& bytes) {
  if (closed_) return;
  bool done = false;
  asio::async_write(stream_, asio::buffer(bytes), [&](const asio::error_code& ec, std::size_t) {
    if (ec) closed_ = true;
    done = true;
  });
  // Running the loop here also serves a read under way, so frames that arrive during a long send
  // are queued.
  run_until(done, std::chrono::steady_clock::now() + 60s);
}

void TestClient::start_read() {
  // One read at a time: a second would share buffer_ with the first, and a TLS stream takes only
  // one outstanding read.
  if (reading_ || closed_) return;
  reading_ = true;
  stream_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& ec, std::size_t n) {
    reading_ = false;
    if (ec) {
      closed_ = true;
      return;
    }
    auto frames = decoder_.feed(buffer_.data(), n);
    if (!frames) {
      ADD_FAILURE() << "the host sent a bad frame: " << frames.error().message;
      closed_ = true;
      return;
    }
    // One read can complete several frames; all are queued in the order they came.
    for (auto& frame : *frames) frames_.push_back(std::move(frame));
    if (!paused_) start_read();
  });
}

void TestClient::run_until(const bool& done, std::chrono::steady_clock::time_point deadline) {
  io_.restart();
  // run_one_until() returns 0 also when the loop has run out of work, which leaves it stopped;
  // without restart() the next turn would run nothing.
  while (!done && std::chrono::steady_clock::now() < deadline)
    if (io_.run_one_until(deadline) == 0) io_.restart();
}

std::optional<Frame> TestClient::read(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  paused_ = false;
  start_read();
  io_.restart();
  while (frames_.empty() && !closed_ && std::chrono::steady_clock::now() < deadline)
    if (io_.run_one_until(deadline) == 0) io_.restart();
  if (frames_.empty()) return std::nullopt;
  Frame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

bool TestClient::closed_within(std::chrono::milliseconds timeout, std::vector<FrameType>* seen) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The deadline covers all the frames together: with 500 ms given and a frame after 200, the
    // next read waits at most 300.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto frame = read(left);
    // read() returns nothing both on a close and on a timeout; closed_ tells them apart.
    if (!frame) return closed_;
    if (seen) seen->push_back(frame->type);
  }
}

std::string TestClient::expect(FrameType type, std::chrono::milliseconds timeout) {
  auto frame = read(timeout);
  if (!frame) {
    ADD_FAILURE() << "no frame of type " << int(type) << (closed_ ? ": closed" : ": timed out");
    return {};
  }
  // A wrong type fails the test without stopping it, and the payload is still returned.
  EXPECT_EQ(int(frame->type), int(type));
  return frame->payload;
}

channel::LoginResult TestClient::login(const std::string& user, const std::string& secret,
                                       bool remember, channel::Login::Method method) {
  send(channel::encode(channel::Hello{channel::kProtocolVersion, "server-test"}));
  send(channel::encode(channel::Login{user, method, secret, remember}));
  auto result = channel::decode_login_result(expect(FrameType::login_result, 30s));
  return result ? *result : channel::LoginResult{};
}

channel::AnswerMessage TestClient::request(const std::string& text, const std::string& data,
                                           channel::RequestMessage::Kind kind) {
  std::uint32_t id = next_id_++;
  send(channel::encode(channel::RequestMessage{id, kind, "KORVEX", "t", text, data, {}}));
  // Only the next frame is taken: a frame of another type before the answer fails the test.
  auto answer = channel::decode_answer(expect(FrameType::answer));
  if (!answer) return {};
  EXPECT_EQ(answer->id, id);
  return *answer;
}

}  // namespace pw::host::net::testing
