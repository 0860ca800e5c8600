// Opening the TCP connection to a host: each address its name resolves to in turn, each with a
// non-blocking connect, until one answers or the deadline passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "penwright/base/expected.h"

namespace pw::clientlib {

struct TcpError {
  std::string reason;  // for a person: "Connection refused", "no answer in time", ...
};

// A connected, non-blocking socket with Nagle off: each request waits for its answer, so
// small frames must go out at once.
// Gives up soon, with kCancelled, once `cancelled` is set (by another thread).
Expected<int, TcpError> tcp_connect(const std::string& host, std::uint16_t port,
                                    std::chrono::steady_clock::time_point deadline,
                                    const std::atomic<bool>* cancelled = nullptr);

// Waits for `events` on `fd` until `deadline`; false when the time ran out, kCancelled once
// `cancelled` is set.
Expected<bool, TcpError> wait_for_socket(int fd, short events,
                                         std::chrono::steady_clock::time_point deadline,
                                         const std::atomic<bool>* cancelled = nullptr);

inline constexpr const char* kCancelled = "cancelled";

}  // namespace pw::clientlib
