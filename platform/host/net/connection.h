// One client's TCP connection on its I/O thread: its TLS (OpenSSL on the socket itself, so an
// idle session holds no buffer of its own nor OpenSSL's), its handshake deadline, the
// outgoing queue and the reads. What it reads goes to the session's protocol on this thread,
// which hands the frames for the module to the module thread's side of the session (through
// SessionLink and the module thread's queue); what that side sends comes back through this
// thread's queue. Reading pauses while either side holds frames back, while too many bytes are
// still on their way to the module thread, or while the client lets its answers pile up beyond
// the queue's bound: a client that sends without reading slows down alone.
//
// Where the kernel takes a session's sending (kernel TLS), a fetched file's chunks go from the
// file to the socket by sendfile, each after its frame's head.
//
// Everything here but the constructor runs on the connection's I/O thread. A read goes into
// the thread's one buffer and is copied out at once, so a session holds no buffer of its own.
#pragma once

#include <openssl/ssl.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/batch_queue.h"
#include "net/prefetch_bio.h"
#include "net/session_protocol.h"

namespace pw::host::net {

class FileReadAhead;
class SessionLink;

class Connection final : public std::enable_shared_from_this<Connection>, private SessionPeer {
 public:
  struct Limits {
    std::chrono::milliseconds handshake;
    std::chrono::milliseconds close;
    std::size_t max_queued_bytes;  // answers waiting to be written
  };
  // What a session may have read that its protocol has not taken yet.
  static constexpr std::size_t kMaxBytesOnTheirWay = 64 * 1024;

  // `io` brings work to this connection's thread; `logged_in` is called there when the
  // session has logged in.
  Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
             BatchQueue& module, BatchQueue& io, SessionContext& sessions,
             std::shared_ptr<SessionLink> link, Limits limits, std::function<void()> logged_in);
  ~Connection() override;

  void start();
  void send(std::string frame) override;
  // The chunks and end of the file whose answer frame was sent last, taken from its reader
  // one at a time whenever nothing else waits to be written; the session is told once the
  // last is taken. A connection that closes cancels the reading.
  void send_file(std::shared_ptr<FileReadAhead> file);
  // Frames already queued still go out; then the TLS close. Nothing more is read.
  void close() override;
  // The client is told that the host stops (once its handshake is done), then it closes.
  void stop();
  // Closes at once, without telling the client.
  void abort() { finish(); }
  // The module's side takes input again.
  void resume_input();
  // The module's side took `size` of the bytes sent to it; `more`: it takes input now.
  void taken(std::size_t size, bool more);

 private:
  // The most of a TLS record's payload: small frames are joined up to it.
  static constexpr std::size_t kRecordBytes = 16 * 1024;
  // What a TLS call asks for before it can go on.
  enum class Wait { none, readable, writable, failed, closed };
  template <class F>
  void to_module(F&& job, JobWarm warm = {});
  void to_module(ModuleBatch batch) override;
  void read_on() override { read_more(); }
  std::optional<std::chrono::steady_clock::time_point> file_taken_at() const override {
    return file_taken_at_;
  }
  void logged_in() override;
  Wait wait_of(int result);
  template <class F>
  void when(Wait wait, F&& then);
  bool set_up_bios();
  void step_handshake();
  void handshake_done(const std::string& failure);
  void read_more(bool drained = false);
  void wait_to_read();
  void read_broke();
  void try_read();
  void send_file_frame();
  void send_range();
  void write_next();
  void try_write();
  void write_done(bool ok);
  void write_on();
  void shut_down_tls();
  void try_shutdown();
  void drain();
  void finish();
  std::string tls_failure();

  asio::ip::tcp::socket socket_;
  PrefetchBio prefetch_;  // outlives ssl_, whose reading BIO points to it
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string address_;
  BatchQueue& module_;
  BatchQueue& io_;
  SessionContext& sessions_;
  std::shared_ptr<SessionLink> link_;
  Limits limits_;
  std::function<void()> logged_in_;
  std::shared_ptr<SessionProtocol> protocol_;  // once the handshake is done
  std::optional<std::chrono::steady_clock::time_point> file_taken_at_;
  asio::steady_timer timer_;  // the handshake's deadline, then the closing's
  std::deque<std::string> queue_;
  // A small frame once written, emptied: it goes with the next batch, for its answer to be
  // built in (see ModuleBatch). At most one, of at most kSpareFrameBytes.
  std::string spare_frame_;
  static constexpr std::size_t kSpareFrameBytes = 1024;
  std::shared_ptr<FileReadAhead> file_;  // the file being sent
  // With kernel TLS: the part of a file that follows the chunk head at the queue's front.
  struct Range {
    std::shared_ptr<FileReadAhead> file;
    std::uint64_t offset = 0;
    std::size_t left = 0;
  };
  Range range_;
  bool kernel_sends_ = false;  // the kernel encrypts what this session sends
  std::size_t written_ = 0;    // of the frame at the front
  std::size_t queued_bytes_ = 0;
  std::size_t on_their_way_ = 0;
  bool handshaken_ = false;
  bool input_wanted_ = true;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool shutting_down_ = false;
  bool stop_due_ = false;  // the host stops: the session is told once its handshake is done
  bool finished_ = false;
};

}  // namespace pw::host::net
