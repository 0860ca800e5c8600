// A raw-frame client for tests: TLS to a host on the loopback, frames built with the channel
// codec and sent as they are, frames read back one at a time with a deadline.
#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "penwright/channel/frames.h"
#include "penwright/channel/messages.h"

namespace pw::host::net::testing {

using namespace std::chrono_literals;
using channel::Frame;
using channel::FrameType;

class TestClient {
 public:
  // Connects from `source` (a loopback address: 127.0.0.0/8) and completes the TLS handshake;
  // fails the test when it cannot, unless `may_fail` (closed() then tells).
  explicit TestClient(std::uint16_t port, const std::string& source = "127.0.0.1",
                      bool may_fail = false);
  ~TestClient();

  // Bytes as they are: a frame, part of one, or anything else.
  void send(const std::string& bytes);
  // Reads nothing more (after the read under way) until the next read(), sends included.
  void pause_reading() { paused_ = true; }
  // The next frame; none when the host closed the connection or nothing came in time.
  std::optional<Frame> read(std::chrono::milliseconds timeout = 10s);
  // Reads frames until the host closes; false when it did not within `timeout`. The types
  // of the frames read meanwhile go to `seen`.
  bool closed_within(std::chrono::milliseconds timeout, std::vector<FrameType>* seen = nullptr);
  bool closed() const { return closed_; }

  // hello, then a login; the host's login_result.
  channel::LoginResult login(const std::string& user, const std::string& secret,
                             bool remember = false,
                             channel::Login::Method method = channel::Login::Method::password);
  // Sends a request and reads frames up to its answer.
  channel::AnswerMessage request(const std::string& text, const std::string& data = {},
                                 channel::RequestMessage::Kind kind = {});
  // The next frame must be of `type`; its payload.
  std::string expect(FrameType type, std::chrono::milliseconds timeout = 10s);

 private:
  void start_read();
  void run_until(const bool& done, std::chrono::steady_clock::time_point deadline);

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  asio::ssl::stream<asio::ip::tcp::socket> stream_{io_, tls_};
  channel::FrameDecoder decoder_;
  std::deque<Frame> frames_;
  std::array<char, 64 * 1024> buffer_{};
  bool reading_ = false;
  bool paused_ = false;
  bool closed_ = false;
  std::uint32_t next_id_ = 1;
};

}  // namespace pw::host::net::testing
