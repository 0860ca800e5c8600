// The TLS layer of a connection: an OpenSSL session, TLS 1.3 only, on a non-blocking socket
// it owns. Reads and writes never block; what they would have to wait for is in their result.
// The host's certificate is not checked here: it is pinned once the handshake is done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "penwright/base/expected.h"

typedef struct ssl_st SSL;

namespace pw::clientlib {

struct TlsError {
  std::string reason;
  bool timed_out = false;
};

class TlsStream {
 public:
  enum class Status { progress, want_read, want_write, ended };
  struct Io {
    Status status = Status::ended;
    std::size_t bytes = 0;  // with progress
    // With a read's progress: false when neither OpenSSL nor the socket held anything more
    // as it read, so that another read now would only find nothing (poll() tells of more).
    bool more = true;
  };

  TlsStream() = default;  // closed
  ~TlsStream();
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;

  // Takes `fd` (connected, non-blocking) and does the handshake by `deadline`; gives up soon
  // once `cancelled` is set.
  static Expected<TlsStream, TlsError> connect(int fd,
                                               std::chrono::steady_clock::time_point deadline,
                                               const std::atomic<bool>* cancelled = nullptr);

  bool is_open() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  Io read(void* buffer, std::size_t size);
  Io write(const void* data, std::size_t size);
  // The host's certificate (DER); empty when it presented none.
  std::string peer_certificate() const;
  // Ends the sending side of the TCP connection (the host reads the end of the stream).
  void shutdown_send();
  void close();

 private:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}

  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

}  // namespace pw::clientlib
