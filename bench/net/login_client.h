// One login as a client would make it, from a loopback address of its own: connect, TLS
// handshake, hello and a password login; done with the host's answer and how long it took
// from the connect. The connection stays open for another login on it (after a failure) until
// close() or the client is dropped. Everything runs on the io_context's thread.
#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "penwright/channel/frames.h"

namespace pw::netbench {

struct LoginAnswer {
  bool answered = false;  // the host sent a login_result (else: the connection failed)
  bool ok = false;
  std::string message;  // the host's, or why there is none
  std::chrono::steady_clock::duration took{};
};

class LoginClient : public std::enable_shared_from_this<LoginClient> {
 public:
  using Done = std::function<void(const LoginAnswer&)>;

  LoginClient(asio::io_context& io, asio::ssl::context& tls, asio::ip::tcp::endpoint host,
              std::string source);

  // Connects and logs in.
  void login(const std::string& user, const std::string& password, Done done);
  // Another login on the open connection, after a refused one.
  void again(const std::string& user, const std::string& password, Done done);
  void close();

 private:
  void send_login(const std::string& user, const std::string& password, bool with_hello);
  void read_answer();
  void finish(LoginAnswer answer);

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::ip::tcp::endpoint host_;
  std::string source_;
  channel::FrameDecoder decoder_;
  std::array<char, 4096> buffer_{};
  std::string out_;
  std::chrono::steady_clock::time_point started_;
  Done done_;
};

}  // namespace pw::netbench
