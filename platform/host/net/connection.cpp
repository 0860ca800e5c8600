#include "net/connection.h"

#include <openssl/err.h>

#include <asio/post.hpp>
#include <utility>

#include "net/file_read_ahead.h"
#include "net/kernel_tls.h"
#include "net/session_link.h"
#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

// TLS hands over at most one record (16 KiB) a read: a larger buffer would lie idle.
constexpr std::size_t kBufferSize = 16 * 1024;

// The I/O thread's buffer for every read of its connections: each read is copied out before
// the thread does anything else.
char* read_buffer() {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
  return buffer.get();
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::string address, asio::ssl::context& tls,
                       BatchQueue& module, BatchQueue& io, SessionContext& sessions,
                       std::shared_ptr<SessionLink> link, Limits limits,
                       std::function<void()> logged_in)
    : socket_(std::move(socket)),
      ssl_(SSL_new(tls.native_handle())),
      address_(std::move(address)),
      module_(module),
      io_(io),
      sessions_(sessions),
      link_(std::move(link)),
      limits_(limits),
      logged_in_(std::move(logged_in)),
      timer_(socket_.get_executor()) {}

// The link is the module thread's: the last hold on it is let go there.
Connection::~Connection() {
  if (file_) file_->cancel();
  if (link_) module_.push([link = std::move(link_)] {});
}

// A job holds the link by its address: the link lives until the job this connection pushes
// last (the one from its destructor) has run, and the queue keeps this connection's jobs in
// order. A count taken for each job would move the link's count between two threads' caches
// for every request.
template <class F>
void Connection::to_module(F&& job, JobWarm warm) {
  SessionLink* link = link_.get();
  warm.touch = &SessionLink::warm;
  warm.object = link;
  module_.push([link, job = std::forward<F>(job)]() mutable { job(*link); }, warm);
}

// The batch's frames and its spare frame keep their blocks when the batch moves: the module
// thread warms them ahead of the job.
void Connection::to_module(ModuleBatch batch) {
  on_their_way_ += batch.bytes;
  batch.spare_frame = std::move(spare_frame_);
  JobWarm warm;
  if (!batch.frames.empty()) warm.carried[0] = batch.frames.data();
  if (has_room(batch.spare_frame)) warm.carried[1] = batch.spare_frame.data();
  to_module([batch = std::move(batch)](SessionLink& l) mutable { l.receive(std::move(batch)); },
            warm);
}

void Connection::logged_in() {
  if (logged_in_) logged_in_();
}

// ---- TLS on the socket --------------------------------------------------------------------

std::string Connection::tls_failure() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the connection broke";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Connection::Wait Connection::wait_of(int result) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Wait::readable;
    case SSL_ERROR_WANT_WRITE:
      return Wait::writable;
    case SSL_ERROR_ZERO_RETURN:
      return Wait::closed;
    case SSL_ERROR_SYSCALL:
    case SSL_ERROR_SSL:
      // The peer went away without a TLS close: a disconnect like any other.
      if (ERR_peek_error() == 0 ||
          ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return Wait::closed;
      }
      return Wait::failed;
    default:
      return Wait::failed;
  }
}

// Runs `then` once the socket is ready for what the TLS call waits for; not once the
// connection has finished.
template <class F>
void Connection::when(Wait wait, F&& then) {
  auto kind = wait == Wait::readable ? asio::socket_base::wait_read : asio::socket_base::wait_write;
  socket_.async_wait(kind, [self = shared_from_this(),
                            then = std::forward<F>(then)](const asio::error_code& ec) mutable {
    if (self->finished_) return;
    then(ec);
  });
}

void Connection::start() {
  asio::error_code ec;
  socket_.non_blocking(true, ec);
  if (!ssl_ || ec || !set_up_bios()) {
    log::error("cannot set up TLS for a connection from " + address_);
    return finish();
  }
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One read takes all the socket holds (a record's head and body alike): with the prefetch,
  // a request costs one read from the socket.
  SSL_set_read_ahead(ssl_.get(), 1);
  SSL_set_accept_state(ssl_.get());
  timer_.expires_after(limits_.handshake);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->handshaken_ || self->finished_) return;
    self->sessions_.peer_log.info("no handshake",
                                  "no TLS handshake from " + self->address_ + " in time");
    self->finish();
  });
  step_handshake();
}

// OpenSSL writes the socket through its own BIO, and reads it through the prefetch over
// another; the socket's BIO is shared, so it holds one reference for each side.
bool Connection::set_up_bios() {
  int fd = int(socket_.native_handle());
  BIO* out = BIO_new_socket(fd, BIO_NOCLOSE);
  if (!out) return false;
  if (BIO_up_ref(out) != 1) {
    BIO_free(out);
    return false;
  }
  BIO* in = prefetch_.make(out);
  if (!in) {
    BIO_free(out);
    return false;
  }
  SSL_set_bio(ssl_.get(), in, out);
  return true;
}

void Connection::step_handshake() {
  ERR_clear_error();
  int result = SSL_do_handshake(ssl_.get());
  if (result == 1) return handshake_done("");
  Wait wait = wait_of(result);
  if (wait == Wait::readable || wait == Wait::writable)
    return when(wait, [this](const asio::error_code& ec) {
      if (ec) return handshake_done(ec.message());
      step_handshake();
    });
  handshake_done(wait == Wait::closed ? "the client went away" : tls_failure());
}

void Connection::handshake_done(const std::string& failure) {
  if (finished_) return;
  timer_.cancel();
  if (!failure.empty()) {
    sessions_.peer_log.info("bad handshake",
                            "TLS handshake with " + address_ + " failed: " + failure);
    return finish();
  }
  handshaken_ = true;
  kernel_sends_ = kernel_tls_sends(ssl_.get());
  protocol_ =
      std::make_shared<SessionProtocol>(sessions_, static_cast<SessionPeer&>(*this), io_, address_);
  protocol_->start();
  if (stop_due_) return stop();
  read_more();
}

// ---- Reading ------------------------------------------------------------------------------

// `drained`: the read just made emptied the socket and OpenSSL holds nothing more, so the next
// read waits for the socket at once. That holds only until the loop next looks at the socket,
// so a read resumed later always tries first.
void Connection::read_more(bool drained) {
  if (reading_ || closing_ || finished_ || !handshaken_) return;
  if (!input_wanted_ || on_their_way_ >= kMaxBytesOnTheirWay || !protocol_->wants_input()) return;
  if (queued_bytes_ > limits_.max_queued_bytes) return;
  reading_ = true;
  if (drained) return wait_to_read();
  try_read();
}

// The loop reads the socket into the prefetch, now or once it is readable (see PrefetchBio);
// OpenSSL then takes those bytes first.
void Connection::wait_to_read() {
  socket_.async_read_some(
      asio::buffer(prefetch_.space(), PrefetchBio::kBytes),
      [self = shared_from_this()](const asio::error_code& ec, std::size_t size) {
        if (self->finished_) return;
        if (ec) return self->read_broke();
        self->prefetch_.filled(size);
        self->try_read();
      });
}

// The socket failed or ended while a read waited for it.
void Connection::read_broke() {
  reading_ = false;
  if (!closing_) finish();
}

void Connection::try_read() {
  if (finished_ || closing_) {
    reading_ = false;
    return;
  }
  ERR_clear_error();
  char* buffer = read_buffer();
  int result = SSL_read(ssl_.get(), buffer, int(kBufferSize));
  if (result > 0) {
    reading_ = false;
    bool drained = prefetch_.drained() && SSL_has_pending(ssl_.get()) == 0;
    auto size = std::size_t(result);
    // The protocol may close the connection, and finishing it lets the protocol go.
    auto protocol = protocol_;
    protocol->receive(buffer, size);
    return read_more(drained);
  }
  Wait wait = wait_of(result);
  if (wait == Wait::readable) return wait_to_read();
  if (wait == Wait::writable)
    return when(wait, [this](const asio::error_code& ec) {
      if (ec) return read_broke();
      try_read();
    });
  reading_ = false;
  if (wait == Wait::failed) log::info("reading from " + address_ + " failed: " + tls_failure());
  finish();
}

void Connection::taken(std::size_t size, bool more) {
  on_their_way_ -= std::min(size, on_their_way_);
  input_wanted_ = more;
  read_more();
}

void Connection::resume_input() {
  input_wanted_ = true;
  read_more();
}

// ---- Writing ------------------------------------------------------------------------------

void Connection::send(std::string frame) {
  if (closing_ || finished_) return;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (writing_) return;
  // The write starts once the jobs that came with this one have run, so that the answers of a
  // batch (a listing's entries) leave together.
  writing_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->write_next(); });
}

void Connection::send_file(std::shared_ptr<FileReadAhead> file) {
  if (closing_ || finished_) return file->cancel();
  if (file_) file_->cancel();  // one the session has given up on
  file_ = std::move(file);
  file_->start(
      [self = weak_from_this(), executor = socket_.get_executor()] {
        asio::post(executor, [self] {
          if (auto me = self.lock()) me->send_file_frame();
        });
      },
      kernel_sends_ ? FileReadAhead::Sending::sendfile : FileReadAhead::Sending::read_ahead);
  send_file_frame();
}

// One file frame at a time, and only when nothing else waits: a large file never fills the
// outgoing queue, and the session's other answers go out between its chunks.
void Connection::send_file_frame() {
  if (!file_ || writing_ || closing_ || finished_) return;
  if (file_->cancelled()) {
    file_.reset();
    return;
  }
  auto frame = file_->next();
  if (!frame) return;  // the reader calls back once one is ready
  file_taken_at_ = std::chrono::steady_clock::now();
  if (frame->size > 0) range_ = {file_, frame->offset, frame->size};
  if (frame->last) to_module([file = std::move(file_)](SessionLink& l) { l.file_sent(file); });
  send(std::move(frame->bytes));
}

// The data of the chunk whose head was just written, straight from the file. Nothing else is
// written until it is out: the head promised its bytes.
void Connection::send_range() {
  writing_ = true;
  while (range_.left > 0) {
    ERR_clear_error();
    auto sent = range_.file->with_descriptor(
        [this](int fd) { return kernel_tls_sendfile(ssl_.get(), fd, range_.offset, range_.left); });
    if (sent && *sent > 0) {
      range_.offset += std::uint64_t(*sent);
      range_.left -= std::size_t(*sent);
      continue;
    }
    if (sent && *sent < 0) {
      Wait wait = wait_of(int(*sent));
      if (wait == Wait::readable || wait == Wait::writable)
        return when(wait, [this](const asio::error_code& ec) {
          if (ec) return write_done(false);
          send_range();
        });
      if (wait == Wait::failed) log::info("sending to " + address_ + " failed: " + tls_failure());
      writing_ = false;
      return finish();
    }
    // The file ended early, or its sending was cancelled: zeros stand in for the rest of the
    // chunk, so the stream stays whole, and for a file that ended early a cancel follows.
    if (sent) range_.file->stopped_short();
    queued_bytes_ += range_.left;
    queue_.push_front(std::string(range_.left, '\0'));
    range_ = {};
    return write_next();
  }
  range_ = {};
  writing_ = false;
  write_on();
}

// Small frames waiting together go out in one TLS record and one system call: the cost of a
// write is mostly per write, not per byte. A chunk's head whose data the kernel sends from the
// file is written alone: its data must follow it at once.
void Connection::write_next() {
  writing_ = true;
  written_ = 0;
  if (range_.left == 0 && queue_.size() > 1 && queue_.front().size() < kRecordBytes) {
    std::string merged = std::move(queue_.front());
    queue_.pop_front();
    while (!queue_.empty() && merged.size() + queue_.front().size() <= kRecordBytes) {
      merged += queue_.front();
      queue_.pop_front();
    }
    queue_.push_front(std::move(merged));
  }
  try_write();
}

void Connection::try_write() {
  if (finished_) return;
  const std::string& frame = queue_.front();
  while (written_ < frame.size()) {
    ERR_clear_error();
    int result = SSL_write(ssl_.get(), frame.data() + written_, int(frame.size() - written_));
    if (result > 0) {
      written_ += std::size_t(result);
      continue;
    }
    Wait wait = wait_of(result);
    if (wait == Wait::readable || wait == Wait::writable)
      return when(wait, [this](const asio::error_code& ec) {
        if (ec) return write_done(false);
        try_write();
      });
    if (wait == Wait::failed) log::info("writing to " + address_ + " failed: " + tls_failure());
    return write_done(false);
  }
  write_done(true);
}

void Connection::write_done(bool ok) {
  writing_ = false;
  if (finished_) return;
  if (!ok) return finish();
  queued_bytes_ -= queue_.front().size();
  keep_as_spare(spare_frame_, queue_.front(), kSpareFrameBytes);
  queue_.pop_front();
  if (range_.left > 0) return send_range();
  write_on();
}

void Connection::write_on() {
  if (!queue_.empty())
    write_next();
  else if (closing_)
    shut_down_tls();
  else
    send_file_frame();
  read_more();
}

// ---- Closing ------------------------------------------------------------------------------

void Connection::stop() {
  if (auto protocol = protocol_) return protocol->stop();
  stop_due_ = true;
}

void Connection::close() {
  if (closing_ || finished_) return;
  closing_ = true;
  // A close the module's side decided: the protocol stops too (one it decided itself already
  // has).
  if (auto protocol = protocol_) protocol->closing();
  timer_.expires_after(limits_.close);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->finish();
  });
  if (!writing_) shut_down_tls();
}

// The TLS close is sent, not waited for: the connection ends once it is out.
void Connection::shut_down_tls() {
  if (finished_ || shutting_down_) return;
  shutting_down_ = true;
  if (!handshaken_) return finish();
  try_shutdown();
}

void Connection::try_shutdown() {
  ERR_clear_error();
  int result = SSL_shutdown(ssl_.get());
  if (result >= 0) {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    return drain();
  }
  Wait wait = wait_of(result);
  if (wait == Wait::writable || wait == Wait::readable)
    return when(wait, [this](const asio::error_code& ec) {
      if (ec) return finish();
      try_shutdown();
    });
  ERR_clear_error();
  finish();
}

// What the client still sends is read and dropped until it closes too (or the closing's
// deadline): a socket closed with unread input would reset the connection, and the client
// could lose the last answers and the reason for the close.
void Connection::drain() {
  asio::error_code ec;
  for (;;) {
    socket_.read_some(asio::buffer(read_buffer(), kBufferSize), ec);
    if (ec == asio::error::would_block) break;
    if (ec) return finish();
  }
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const asio::error_code& error) {
                       if (self->finished_) return;
                       if (error) return self->finish();
                       self->drain();
                     });
}

void Connection::finish() {
  if (finished_) return;
  finished_ = true;
  closing_ = true;
  timer_.cancel();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
  queued_bytes_ = 0;
  if (auto file = std::move(file_)) file->cancel();
  range_ = {};
  if (auto protocol = std::move(protocol_)) protocol->closed();
  to_module([](SessionLink& l) { l.connection_closed(); });
}

}  // namespace pw::host::net
