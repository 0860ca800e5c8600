/*
 * Accepts TLS connections on a loopback port and answers each message with as many bytes as its
 * header asks for. The accept loop gives every socket to an EchoConnection, which runs two chains
 * of handlers: one reads and counts bytes, the other writes the queued answers. The chains share
 * their state without locks, so a single thread must run the io_context. The order is listen, then
 * port as needed, then run; the server must outlive the loop, as its accept handler holds a plain
 * pointer to it.
 */
#include "echo_server.h"

#include <algorithm>
#include <array>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "echo_file_sink.h"
#include "echo_wire.h"
#include "tls_setup.h"

namespace pw::netbench {
namespace {

// Every answer's body is this filler, so that writing an answer copies nothing.
const std::vector<char>& filler() {
  // Static, because the asynchronous writes refer to these bytes until they complete; one piece's
  // length is enough, as write_next never sends a longer body.
  static const std::vector<char> bytes(kStreamPiece, 'y');
  return bytes;
}

// One client's connection, kept alive only by the shared pointers in its pending handlers. When
// the last handler ends without starting another operation, the connection is destroyed and its
// file removed.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
 public:
  EchoConnection(asio::ip::tcp::socket socket, asio::ssl::context& tls, std::filesystem::path file)
      : stream_(std::move(socket), tls), file_(std::move(file)) {
    // One left by a server killed earlier would otherwise be truncated inside a timed stream.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  ~EchoConnection() { remove_file(); }

  // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object. After a failed handshake nothing is started, which ends the connection.
  void start() {
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](const asio::error_code& ec) {
                              if (!ec) self->read();
                            });
  }

 private:
  void read() {
    stream_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              // Closing also cancels a write under way, whose handler then lets go
                              // of its reference.
                              if (ec || !self->consume(self->buffer_.data(), n))
                                return self->close();
                              self->read();
                            });
  }

  // Counts the bytes of the messages; each complete one queues its answer.
  bool consume(const char* data, std::size_t size) {
    // body_left_ == 0 means a header is being gathered, and it may be split over reads. A 20-byte
    // message arriving as 10 and 10 leaves header_have_ at 10; the second read adds 6 to complete
    // the header, sets body_left_ to 4, consumes those 4 and answers.
    while (size > 0) {
      if (body_left_ == 0) {
        std::size_t take = std::min(size, kEchoHeader - header_have_);
        std::memcpy(header_ + header_have_, data, take);
        header_have_ += take;
        data += take;
        size -= take;
        if (header_have_ < kEchoHeader) return true;
        header_have_ = 0;
        auto header = decode_echo_header(header_);
        // Refuses sizes below the header's, without which the subtraction for body_left_ would
        // wrap around.
        if (!header) return false;
        answer_size_ = header->answer;
        body_left_ = header->size - kEchoHeader;
        if (!start_file(header->to_file)) return false;
      } else {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, body_left_));
        if (sink_ && !sink_->write(data, take)) return false;
        body_left_ -= take;
        data += take;
        size -= take;
      }
      // Tested after the header branch as well, so a message that is only a header is answered at
      // once, without waiting for more bytes.
      if (body_left_ == 0 && header_have_ == 0) {
        // Flushed before the answer is queued, so the client's wait includes the disk.
        if (sink_ && !sink_->finish()) return false;
        answer(answer_size_);
      }
    }
    return true;
  }

  // The previous message's file goes only now, so that removing it is not timed with it.
  bool start_file(bool to_file) {
    remove_file();
    if (!to_file) return true;
    auto sink = EchoFileSink::create(file_);
    if (!sink) return false;
    sink_ = std::move(*sink);
    return true;
  }

  void remove_file() {
    if (!sink_) return;
    // Closes the descriptor before the file is removed.
    sink_.reset();
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  void answer(std::uint64_t size) {
    answers_.push_back(size);
    // With a write under way the size just waits in the queue, and written gets to it; two
    // overlapping writes on one TLS stream are not allowed.
    if (!writing_) write_next();
  }

  // One piece of the front answer at a time, its header in front of the first.
  void write_next() {
    if (answers_.empty()) return;
    writing_ = true;
    std::uint64_t total = answers_.front();
    // answer_sent_ goes back to 0 only when an answer is complete, so 0 marks the start of the
    // next one.
    bool first = answer_sent_ == 0;
    std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(total - answer_sent_, kStreamPiece));
    std::array<asio::const_buffer, 2> buffers;
    std::size_t body = piece;
    if (first) {
      // Kept in a member because the write refers to it after this function returns. For later
      // pieces buffers[0] stays empty and adds nothing.
      answer_header_ = encode_echo_header({total, kEchoHeader});
      buffers[0] = asio::buffer(answer_header_);
      // The header counts in the piece: an answer of 300000 bytes goes out as 16 + 262128, then
      // 37856.
      body = piece - kEchoHeader;
    }
    buffers[1] = asio::buffer(filler().data(), body);
    asio::async_write(stream_, buffers,
                      [self = shared_from_this(), piece](const asio::error_code& ec, std::size_t) {
                        if (ec) return self->close();
                        self->written(piece);
                      });
  }

  void written(std::size_t piece) {
    writing_ = false;
    answer_sent_ += piece;
    if (answer_sent_ == answers_.front()) {
      answers_.pop_front();
      answer_sent_ = 0;
    }
    write_next();
  }

  // May run once for each chain; the second call's error is ignored.
  void close() {
    asio::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::filesystem::path file_;
  std::unique_ptr<EchoFileSink> sink_;    // the body of the message under way goes here
  std::array<char, 64 * 1024> buffer_{};  // as large as the host's read buffer
  char header_[kEchoHeader]{};
  // Stays below kEchoHeader between reads, as a full header is decoded at once.
  std::size_t header_have_ = 0;
  std::uint64_t body_left_ = 0;
  std::uint64_t answer_size_ = 0;
  // Total sizes of the answers still owed, in request order; the front one stays until its last
  // piece is written.
  std::deque<std::uint64_t> answers_;
  std::uint64_t answer_sent_ = 0;
  std::string answer_header_;
  bool writing_ = false;
};

}  // namespace

EchoServer::EchoServer(asio::io_context& io, std::unique_ptr<asio::ssl::context> tls, bool nodelay,
                       std::filesystem::path file_dir)
    : io_(io),
      tls_(std::move(tls)),
      acceptor_(io),
      nodelay_(nodelay),
      file_dir_(std::move(file_dir)) {}

BenchResult<std::unique_ptr<EchoServer>> EchoServer::listen(asio::io_context& io,
                                                            const EchoServerOptions& options) {
  auto tls = server_tls(options.data_dir);
  if (!tls) return unexpected(tls.error());
  std::unique_ptr<EchoServer> server(
      new EchoServer(io, std::move(*tls), options.nodelay, options.file_dir));
  // Port 0 lets the system pick a free one, which port() reports after the bind.
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  asio::error_code ec;
  server->acceptor_.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor_.bind(endpoint, ec);
  if (!ec) server->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected(BenchError{"the echo server cannot listen: " + ec.message()});
  return server;
}

std::uint16_t EchoServer::port() const {
  return acceptor_.local_endpoint().port();
}

void EchoServer::run() {
  accept();
  io_.run();
}

void EchoServer::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (!ec) {
      asio::error_code ignored;
      if (nodelay_) socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      // Each connection its own file, should several stream to files at once.
      auto file = file_dir_ / (".echo-stream-" + std::to_string(++connections_) + ".tmp");
      std::make_shared<EchoConnection>(std::move(socket), *tls_, std::move(file))->start();
    }
    // Accepts again even after an error, so one failed connection does not end the loop.
    accept();
  });
}

}  // namespace pw::netbench
