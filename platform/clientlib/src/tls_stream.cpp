/*
 * Runs a TLS 1.3 client session over an already connected non-blocking socket, through a BIO of
 * its own. connect drives the handshake to its end, waiting for the socket between steps; after
 * that, read and write make one attempt per call and report progress, the direction to wait for,
 * or the end. The BIO notes whether its last receive emptied the socket, and read passes that on
 * as a hint to read again. The stream owns the session and the descriptor, and a move hands over
 * both.
 */
#include "tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tcp_connect.h"

namespace pw::clientlib {
namespace {

using Clock = std::chrono::steady_clock;

// What the BIO keeps of its socket; the BIO owns it.
struct Socket {
  int fd = -1;
  bool drained = false;  // the last receive took less than it asked for: nothing was left
};

Socket& socket_of(BIO* bio) {
  return *static_cast<Socket*>(BIO_get_data(bio));
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the host
// closed; a library must not kill its program for that, nor change its signal handling.
int bio_write(BIO* bio, const char* data, int size) {
  // SSL_get_error reads these flags: -1 with the write flag set becomes WANT_WRITE, without it a
  // failure. A flag left from an earlier call would make a broken connection look merely blocked.
  BIO_clear_retry_flags(bio);
  ssize_t n = send(socket_of(bio).fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (would_block(errno)) BIO_set_retry_write(bio);
  return -1;
}

int bio_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  Socket& socket = socket_of(bio);
  ssize_t n = recv(socket.fd, data, static_cast<std::size_t>(size), 0);
  // Asked for 16000 bytes and given 500, the socket counts as emptied. A receive that fills the
  // buffer exactly leaves this false, since more may be waiting.
  socket.drained = n > 0 && n < size;
  if (n >= 0) return static_cast<int>(n);
  if (would_block(errno)) BIO_set_retry_read(bio);
  return -1;
}

long bio_ctrl(BIO*, int command, long, void*) {
  // OpenSSL flushes the BIO during the handshake and takes 0 for a failure, so this command must
  // answer 1.
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is buffered here
}

int bio_create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO* bio) {
  // Frees the record only; the descriptor in it is closed by TlsStream::close.
  delete static_cast<Socket*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* socket_method() {
  // Built once, on first use, and shared by all sessions; initialising a local static is
  // thread-safe.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "penwright socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

SSL* new_session(int fd) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // A write may take part of the buffer and continue later from wherever it now lies.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Whole records in one receive where they are there: a read is done when it wants more.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  const BIO_METHOD* method = socket_method();
  BIO* bio = ssl != nullptr && method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    // SSL_free accepts null, so this serves a failed SSL_new as well as a failed BIO_new.
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(bio, new Socket{fd});
  // The same BIO for both directions passes on a single reference, so SSL_free releases it once
  // and, through bio_destroy, its Socket.
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);
  return ssl;
}

// Why OpenSSL gave up, for a person.
std::string failure(int code, int saved_errno) {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    return reason != nullptr ? reason : "error " + std::to_string(e);
  }
  if (code == SSL_ERROR_SYSCALL && saved_errno != 0) return std::strerror(saved_errno);
  return "the connection was closed";
}

TlsStream::Io result_of(SSL* ssl, int n) {
  if (n > 0) return {TlsStream::Status::progress, static_cast<std::size_t>(n)};
  switch (SSL_get_error(ssl, n)) {
    case SSL_ERROR_WANT_READ:
      return {TlsStream::Status::want_read};
    case SSL_ERROR_WANT_WRITE:
      return {TlsStream::Status::want_write};
    default:
      // A close by the host and an error both end here. The queue is per thread, so entries left
      // in it could be mistaken for those of a later call.
      ERR_clear_error();
      return {TlsStream::Status::ended};
  }
}

int clamp_size(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

Expected<TlsStream, TlsError> TlsStream::connect(int fd, Clock::time_point deadline,
                                                 const std::atomic<bool>* cancelled) {
  SSL* ssl = new_session(fd);
  if (ssl == nullptr) {
    ::close(fd);
    // No stream owns the descriptor yet, so it was closed by hand; from the next statement on, the
    // destructor does that on every failing return.
    return unexpected(TlsError{failure(SSL_ERROR_SSL, 0)});
  }
  TlsStream stream(ssl, fd);
  for (;;) {
    // SSL_get_error also looks at the error queue, so an old entry could turn WANT_READ into a
    // failure. The zeroed errno lets failure() see whether this call set one.
    ERR_clear_error();
    errno = 0;
    int n = SSL_connect(ssl);
    if (n == 1) return stream;
    int saved_errno = errno;
    int code = SSL_get_error(ssl, n);
    short events = code == SSL_ERROR_WANT_READ    ? POLLIN
                   : code == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                  : 0;
    if (events == 0) return unexpected(TlsError{failure(code, saved_errno)});
    auto ready = wait_for_socket(fd, events, deadline, cancelled);
    if (!ready) return unexpected(TlsError{ready.error().reason});
    if (!*ready) return unexpected(TlsError{"no answer in time", true});
  }
}

TlsStream::~TlsStream() {
  close();
}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : ssl_(std::exchange(other.ssl_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

TlsStream& TlsStream::operator=(TlsStream&& other) noexcept {
  if (this != &other) {
    close();
    ssl_ = std::exchange(other.ssl_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TlsStream::Io TlsStream::read(void* buffer, std::size_t size) {
  if (ssl_ == nullptr) return {};
  ERR_clear_error();
  Io io = result_of(ssl_, SSL_read(ssl_, buffer, clamp_size(size)));
  if (io.status == Status::progress)
    io.more = SSL_has_pending(ssl_) == 1 || !socket_of(SSL_get_rbio(ssl_)).drained;
  return io;
}

TlsStream::Io TlsStream::write(const void* data, std::size_t size) {
  if (ssl_ == nullptr) return {};
  ERR_clear_error();
  // May take only part of the data, and the caller goes on after the reported count. After
  // want_read or want_write the same bytes must be offered again, though they may have moved.
  return result_of(ssl_, SSL_write(ssl_, data, clamp_size(size)));
}

std::string TlsStream::peer_certificate() const {
  if (ssl_ == nullptr) return {};
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return {};
  unsigned char* out = nullptr;
  // With a null out pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
  int n = i2d_X509(cert, &out);
  X509_free(cert);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

void TlsStream::shutdown_send() {
  // Ends only the sending direction; the descriptor stays open, so read can still take what the
  // host sends.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TlsStream::close() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
  // Clearing both makes a second close, such as the destructor's, do nothing, and makes later
  // reads and writes return at once.
  ssl_ = nullptr;
  fd_ = -1;
}

}  // namespace pw::clientlib
