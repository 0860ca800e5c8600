/*
 * Turns a host name and port into a connected socket by trying the resolved addresses one after
 * another against one shared deadline. An attempt starts a non-blocking connect and leaves the
 * waiting to the poll loop in wait_for_socket, which the TLS handshake uses as well. Failures
 * travel up as a TcpError, and a failed attempt has closed its socket before the next address is
 * tried.
 */
#include "tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace pw::clientlib {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kNoAnswer = "no answer in time";
// How often a wait looks whether it was cancelled.
constexpr std::chrono::milliseconds kCancelGlance{50};

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// One address: a connected socket, or why not (the socket already closed).
Expected<int, TcpError> connect_one(const addrinfo& address, Clock::time_point deadline,
                                    const std::atomic<bool>* cancelled) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  address.ai_protocol);
  if (fd < 0) return unexpected(TcpError{std::strerror(errno)});
  auto fail = [fd](std::string reason) {
    close(fd);
    return unexpected(TcpError{std::move(reason)});
  };
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno));
    auto writable = wait_for_socket(fd, POLLOUT, deadline, cancelled);
    if (!writable) return fail(writable.error().reason);
    if (!*writable) return fail(kNoAnswer);
    int error = 0;
    socklen_t size = sizeof error;
    // The socket turns writable when the connect has ended either way, so only SO_ERROR tells
    // success (0) from, say, a refusal.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return fail(std::strerror(error));
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

Expected<bool, TcpError> wait_for_socket(int fd, short events, Clock::time_point deadline,
                                         const std::atomic<bool>* cancelled) {
  for (;;) {
    if (cancelled && *cancelled) return unexpected(TcpError{kCancelled});
    // Rounded up: with 0.3 ms left, rounding down would give 0 and report a timeout before the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (cancelled) left = std::min(left, kCancelGlance);
    pollfd p{fd, events, 0};
    // The cap keeps the timeout within an int. A poll that ends with 0 or EINTR goes round again,
    // where the flag and the clock decide.
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    // An error or hang-up on the socket counts as ready too; the caller learns of it from its next
    // call on the socket.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return unexpected(TcpError{std::strerror(errno)});
  }
}

Expected<int, TcpError> tcp_connect(const std::string& host, std::uint16_t port,
                                    Clock::time_point deadline,
                                    const std::atomic<bool>* cancelled) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (error != 0)
    return unexpected(TcpError{error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error)});
  AddrList list(found);
  TcpError last{"no address"};
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    auto fd = connect_one(*a, deadline, cancelled);
    if (fd) return fd;
    last = fd.error();
    // A cancel or a passed deadline replaces this address's own reason and ends the loop;
    // otherwise the reason of the last address tried is reported.
    if (cancelled && *cancelled) return unexpected(TcpError{kCancelled});
    if (Clock::now() >= deadline) return unexpected(TcpError{kNoAnswer});
  }
  return unexpected(std::move(last));
}

}  // namespace pw::clientlib
