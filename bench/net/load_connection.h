// One connection of the load generator: connect, TLS handshake, the exchange's greeting, then
// requests one after another until told to stop (back to back, or one every interval), each
// timed from its write (or from when it was due) to its answer.
// Everything runs on the connection's own io_context thread.
#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange.h"

namespace pw::netbench {

using LoadClock = std::chrono::steady_clock;

struct Sample {
  LoadClock::time_point start;
  LoadClock::time_point end;
};

// What every connection of a run shares.
struct LoadShared {
  asio::ip::tcp::endpoint host;
  bool nodelay = false;
  std::atomic<bool> stopping{false};
  std::atomic<int> idle{0};  // connections that saw `stopping` and sent no further request
  // Zero: each connection sends again as soon as it is answered. Otherwise each sends one
  // request every `interval`, timed from when it was due (a late answer delays the next
  // request, and the delay counts in the next request's time).
  LoadClock::duration interval{0};
};

class LoadConnection : public std::enable_shared_from_this<LoadConnection> {
 public:
  // Called once: ready to send requests, or failed (see error()).
  using Ready = std::function<void(bool ok)>;

  LoadConnection(asio::io_context& io, asio::ssl::context& tls, std::unique_ptr<Exchange> exchange,
                 LoadShared& shared);

  void open(Ready ready);
  void run_requests();
  void close();

  const std::vector<Sample>& samples() const { return samples_; }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  void greet();
  void await(Exchange::Progress wanted);
  void issue();
  void send_request();
  void got(Exchange::Progress progress);
  void fail(const std::string& why);

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::unique_ptr<Exchange> exchange_;
  LoadShared& shared_;
  Ready ready_;
  std::string out_;
  std::array<char, 16 * 1024> buffer_{};
  asio::steady_timer pace_;
  LoadClock::time_point started_;
  LoadClock::time_point next_due_;
  std::vector<Sample> samples_;
  std::string error_;
};

}  // namespace pw::netbench
