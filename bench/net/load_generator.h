// The load generator: many connections on a few threads (an io_context each), opened a batch
// at a time, then all of them sending requests back to back for a warm-up and a measured
// window. Only requests that both start and end inside the window count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench_error.h"
#include "exchange.h"

namespace pw::netbench {

struct LoadOptions {
  std::uint16_t port = 0;
  int connections = 0;
  int threads = 2;
  bool nodelay = false;
  ExchangeFactory exchanges;
  std::chrono::milliseconds warm_up{1000};
  std::chrono::milliseconds window{10000};
  // Handshakes and logins under way at once, so that opening 1 000 connections does not
  // overflow the server's accept queue or time out its handshakes.
  int opening_at_once = 64;
  // Zero: back to back. Otherwise each connection sends one request every interval.
  std::chrono::microseconds interval{0};
  // How many of the connections send requests; the others stay open and idle. 0: all.
  int busy = 0;
};

// Run at the edges of the measured window, while every connection is still busy.
struct LoadHooks {
  std::function<void()> window_opens;
  std::function<void()> window_closes;
};

struct LoadResult {
  double open_seconds = 0;  // until every connection was ready
  double window_seconds = 0;
  std::uint64_t completed = 0;       // requests answered inside the window
  std::vector<double> latencies_us;  // of those
};

BenchResult<LoadResult> run_load(const LoadOptions& options, const LoadHooks& hooks);

}  // namespace pw::netbench
