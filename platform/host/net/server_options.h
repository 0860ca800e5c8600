// How the host serves its channel: where it listens and how long it waits for each step.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pw::host::net {

using std::chrono::milliseconds;

inline constexpr std::size_t kMaxIoThreads = 64;
inline constexpr std::chrono::microseconds kMaxPollAfterWork{1000};

struct ServerTimeouts {
  milliseconds handshake{10000};  // TCP accepted -> TLS handshake done
  milliseconds hello{10000};      // handshake done -> hello
  milliseconds login{30000};      // hello (or a failed login's answer) -> login
  // login -> its answer: the throttle's longest delay and a wait in the queue of checks.
  milliseconds check{60000};
  // A logged-in session without any frame from the client; the client library pings every
  // 30 s when it has nothing else to send.
  milliseconds idle{120000};
  milliseconds upload{60000};  // a store waiting for the client's next chunk
  milliseconds close{2000};    // a closing session's last frames and TLS close
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 4573;  // 0: any free port
  // Written (atomically, the port number and a newline) once the host accepts connections.
  std::filesystem::path port_file;
  ServerTimeouts timeouts;
  // A client whose answers pile up beyond this is not read from until they drain.
  std::size_t max_queued_bytes = 8u << 20;
  // The threads that run the sessions' TLS and socket I/O (1 to kMaxIoThreads).
  std::size_t io_threads = 1;
  // How long each of the host's loops polls after its work before it sleeps (see
  // spinning_run.h); 0: it sleeps at once.
  std::chrono::microseconds poll_after_work{100};
};

}  // namespace pw::host::net
