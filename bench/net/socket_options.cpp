/*
 * Finds a TCP connection by walking a process's fd directory under /proc and comparing the IPv4
 * ports of its sockets, then reads TCP_NODELAY from the match. This process's descriptors are used
 * directly; those of another process are first duplicated into this one through a pidfd. Either
 * search stops at the first match, so the connection must be open during the call.
 */
#include "socket_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;

enum class End { local, peer };

// Through syscall(2): not every C library declares these wrappers for C++.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_getfd(int pidfd, int target) {
  return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
}

std::optional<std::uint16_t> port_of(int fd, End end) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int rc = end == End::local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
                             : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Unix and IPv6 sockets end here, as do unconnected ones when the peer is asked for, so callers
  // may probe whatever socket they meet.
  if (rc != 0 || address.sin_family != AF_INET) return std::nullopt;
  return ntohs(address.sin_port);
}

std::optional<bool> nodelay_of(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return std::nullopt;
  return value != 0;
}

// The descriptors of a process that are sockets.
template <class Visit>
void for_each_socket(const std::string& pid, Visit visit) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    // A socket's link reads "socket:[inode]". A descriptor closed since the directory was listed
    // fails to resolve and is skipped.
    if (ec || target.string().rfind("socket:", 0) != 0) continue;
    int fd = std::stoi(entry.path().filename().string());
    if (visit(fd)) return;
  }
}

}  // namespace

std::optional<bool> own_nodelay(std::uint16_t port) {
  std::optional<bool> found;
  for_each_socket("self", [&](int fd) {
    // An empty optional never equals a port, so sockets without an IPv4 peer are passed over too.
    if (port_of(fd, End::peer) != port) return false;
    found = nodelay_of(fd);
    return true;
  });
  return found;
}

std::optional<bool> server_nodelay(pid_t server, std::uint16_t port) {
  int pidfd = pidfd_open(server);
  if (pidfd < 0) return std::nullopt;
  std::optional<bool> found;
  for_each_socket(std::to_string(server), [&](int target) {
    // The duplicate refers to the same open socket, so the option read is the server's own; it is
    // a descriptor of this process and has to be closed for each socket visited.
    int fd = pidfd_getfd(pidfd, target);
    if (fd < 0) return false;
    // An accepted connection: the listening port locally, and a peer at the other end.
    bool accepted = port_of(fd, End::local) == port && port_of(fd, End::peer).has_value();
    if (accepted) found = nodelay_of(fd);
    ::close(fd);
    return accepted;
  });
  ::close(pidfd);
  return found;
}

}  // namespace pw::netbench
