// Whether the channel's connections turn Nagle's algorithm off, read from the sockets
// themselves while a session is open, so that the baselines match whatever the host and the
// library do today rather than what someone remembered them to do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace pw::netbench {

// TCP_NODELAY on this process's connection to 127.0.0.1:`port`; none when there is none.
std::optional<bool> own_nodelay(std::uint16_t port);
// TCP_NODELAY on the server's side of a connection accepted on `port` by process `server`
// (a child of ours, whose sockets pidfd_getfd may borrow); none when it cannot be read.
std::optional<bool> server_nodelay(pid_t server, std::uint16_t port);

}  // namespace pw::netbench
