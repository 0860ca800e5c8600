/*
 * Drives one TLS connection to the echo server with blocking calls. connect does the TCP connect
 * and the handshake before it hands out a client; after that each exchange writes one message and
 * then reads its answer to the last byte, so the next exchange starts on a clean stream. buffer_
 * is shared by sending and receiving, which works because the two never overlap. After an error
 * the position in the stream is unknown, so the client should be dropped.
 */
#include "echo_client.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "echo_wire.h"
#include "tls_setup.h"

namespace pw::netbench {
namespace {

BenchError failed(const char* what, const asio::error_code& ec) {
  return {std::string("the echo baseline cannot ") + what + ": " + ec.message()};
}

}  // namespace

// stream_ refers to io_ and to the TLS context, so both have to be declared before it in the
// class; they are then also destroyed after it.
EchoClient::EchoClient() : tls_(client_tls()), stream_(io_, *tls_), buffer_(kStreamPiece) {}

BenchResult<std::unique_ptr<EchoClient>> EchoClient::connect(std::uint16_t port, bool nodelay) {
  std::unique_ptr<EchoClient> client(new EchoClient());
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  client->stream_.lowest_layer().connect(endpoint, ec);
  if (ec) return unexpected(failed("connect", ec));
  if (nodelay) client->stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  client->stream_.handshake(asio::ssl::stream_base::client, ec);
  if (ec) return unexpected(failed("do the TLS handshake", ec));
  return client;
}

BenchResult<void> EchoClient::round_trip(std::uint64_t request, std::uint64_t answer) {
  request = std::max<std::uint64_t>(request, kEchoHeader);
  answer = std::max<std::uint64_t>(answer, kEchoHeader);
  // Repeated round trips of the same sizes reuse the message, so building it is not part of their
  // time. The size check comes first because the decoder reads 16 bytes, and an empty message_ has
  // none.
  bool same = message_.size() == request && message_.size() >= kEchoHeader &&
              decode_echo_header(message_.data())->answer == answer;
  if (!same) message_ = echo_message(request, answer);
  asio::error_code ec;
  asio::write(stream_, asio::buffer(message_), ec);
  if (ec) return unexpected(failed("send", ec));
  return read_answer(answer);
}

BenchResult<void> EchoClient::download(std::uint64_t bytes) {
  // The request is a bare header without a body. The answer's own header counts in `bytes`, so at
  // least 16 must be asked for: the server drops the connection over a smaller number.
  std::string request = echo_message(kEchoHeader, bytes);
  asio::error_code ec;
  asio::write(stream_, asio::buffer(request), ec);
  if (ec) return unexpected(failed("send", ec));
  return read_answer(bytes);
}

BenchResult<void> EchoClient::download_to_file(std::uint64_t bytes,
                                               const std::filesystem::path& file) {
  // Opened before anything is sent, so a file that cannot be created leaves no unread answer on
  // the connection.
  auto sink = EchoFileSink::create(file);
  if (!sink) return unexpected(sink.error());
  std::string request = echo_message(kEchoHeader, bytes);
  asio::error_code ec;
  asio::write(stream_, asio::buffer(request), ec);
  if (ec) return unexpected(failed("send", ec));
  // The sink gets the answer's 16 header bytes too, which makes the file exactly `bytes` long.
  if (auto read = read_answer(bytes, sink->get()); !read) return read;
  return (*sink)->finish();
}

BenchResult<void> EchoClient::upload(std::uint64_t bytes) {
  return send_stream(bytes, false);
}

BenchResult<void> EchoClient::upload_to_file(std::uint64_t bytes) {
  return send_stream(bytes, true);
}

BenchResult<void> EchoClient::send_stream(std::uint64_t bytes, bool to_file) {
  // The header is laid over the start of the first piece and counts in `bytes`, which therefore
  // has to be at least 16. For 600000 bytes the pieces are 262144, 262144 and 75712.
  std::string header = encode_echo_header({bytes, kEchoHeader, to_file});
  std::copy(header.begin(), header.end(), buffer_.begin());
  asio::error_code ec;
  for (std::uint64_t sent = 0; sent < bytes;) {
    std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes - sent, kStreamPiece));
    asio::write(stream_, asio::buffer(buffer_.data(), piece), ec);
    if (ec) return unexpected(failed("send", ec));
    sent += piece;
    std::fill_n(buffer_.begin(), kEchoHeader, 'x');  // the header goes out once
  }
  return read_answer(kEchoHeader);
}

// Reads whatever pieces TLS delivers until the whole answer is in.
BenchResult<void> EchoClient::read_answer(std::uint64_t bytes, EchoFileSink* sink) {
  asio::error_code ec;
  for (std::uint64_t got = 0; got < bytes;) {
    // Never asks for more than this answer still lacks, so no byte of a later answer is consumed
    // here.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes - got, buffer_.size()));
    std::size_t n = stream_.read_some(asio::buffer(buffer_.data(), want), ec);
    if (ec) return unexpected(failed("receive", ec));
    if (sink) {
      if (auto written = sink->write(buffer_.data(), n); !written) return written;
    }
    got += n;
  }
  return {};
}

}  // namespace pw::netbench
