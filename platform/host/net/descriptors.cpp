/*
 * Raises the process's descriptor limit, keeps /dev/null open as a descriptor to give up in a
 * shortage, and accepts waiting connections only to close them.
 */
#include "net/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace pw::host::net {

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

void SpareDescriptor::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SpareDescriptor::reserve() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::size_t refuse_waiting_connections(int listening_fd, std::size_t most) {
  std::size_t refused = 0;
  for (; refused < most; ++refused) {
    // SOCK_NONBLOCK applies to the accepted socket only: the listening one must already be
    // non-blocking, or this call waits once the queue is empty.
    int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
  }
  return refused;
}

}  // namespace pw::host::net
