/*
 * Turns the texts of the serve command's options into ServerOptions. serve_options starts from the
 * defaults and overwrites just what was given, apart from the thread count, which is worked out
 * when absent. The helpers check syntax and range and return a message for the user; the first
 * error ends the work, and the half-filled options are dropped with it.
 */
#include "cli/serve_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

namespace pw::host::cli {
namespace {

// Parses a whole text as a decimal number, or gives nothing. The type sets the range: "70000"
// fails as a 16-bit port.
template <class Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared too; otherwise
  // "80x" would pass as 80.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Expected<void, std::string> set_listen(net::ServerOptions& options, std::string_view listen) {
  // The last colon, as an IPv6 address has colons of its own: "[::1]:8080" splits into "[::1]" and
  // "8080", and the brackets are then taken off.
  std::size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return unexpected("--listen takes ADDR:PORT");
  std::string_view address = listen.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  auto port = number<std::uint16_t>(listen.substr(colon + 1));
  if (address.empty() || !port) return unexpected("--listen takes ADDR:PORT");
  options.address = std::string(address);
  options.port = *port;
  return {};
}

// Returns a pointer into `t`, through which the caller sets the value, or null for an unknown
// name.
std::chrono::milliseconds* timeout_named(net::ServerTimeouts& t, std::string_view name) {
  if (name == "handshake") return &t.handshake;
  if (name == "hello") return &t.hello;
  if (name == "login") return &t.login;
  if (name == "check") return &t.check;
  if (name == "idle") return &t.idle;
  if (name == "upload") return &t.upload;
  if (name == "close") return &t.close;
  return nullptr;
}

// Takes "NAME=MS" items separated by commas. Items before a bad one are already set when it fails,
// which does no harm as the caller then discards the options. If a name comes twice, the last
// value holds.
Expected<void, std::string> set_timeouts(net::ServerTimeouts& timeouts, std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // From "idle=5000,close=200" the item is "idle=5000" and "close=200" stays for the next round.
    // After a trailing comma nothing is left and the loop ends; an empty item between two commas
    // is refused.
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    std::size_t eq = item.find('=');
    auto* timeout = timeout_named(timeouts, item.substr(0, eq));
    // An item without "=" has no value and is refused below, even if its name is known.
    auto ms = eq == std::string_view::npos ? std::nullopt : number<long>(item.substr(eq + 1));
    if (!timeout || !ms || *ms <= 0)
      return unexpected("--timeouts: bad item \"" + std::string(item) + "\"");
    *timeout = std::chrono::milliseconds(*ms);
  }
  return {};
}

Expected<std::size_t, std::string> io_thread_count(const std::optional<std::string>& text) {
  if (!text) {
    // May be 0 when the number of cores is unknown; the clamp makes that 1. A computed count is
    // fitted into the range, while one given by the user outside it is an error.
    std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, net::kMaxIoThreads);
  }
  auto count = number<std::size_t>(*text);
  if (!count || *count < 1 || *count > net::kMaxIoThreads)
    return unexpected("--io-threads takes a number from 1 to " +
                      std::to_string(net::kMaxIoThreads));
  return *count;
}

Expected<std::chrono::microseconds, std::string> poll_time(const std::optional<std::string>& text,
                                                           std::chrono::microseconds fallback) {
  if (!text) return fallback;
  auto us = number<long>(*text);
  // Zero is allowed here, unlike for the timeouts. The number is signed, so "-1" parses and is
  // refused by this test.
  if (!us || *us < 0 || *us > net::kMaxPollAfterWork.count())
    return unexpected("--poll-us takes a number of microseconds from 0 to " +
                      std::to_string(net::kMaxPollAfterWork.count()));
  return std::chrono::microseconds(*us);
}

}  // namespace

Expected<net::ServerOptions, std::string> serve_options(
    const std::optional<std::string>& listen, const std::optional<std::string>& port_file,
    const std::optional<std::string>& timeouts, const std::optional<std::string>& io_threads,
    const std::optional<std::string>& poll_us) {
  net::ServerOptions options;
  auto threads = io_thread_count(io_threads);
  if (!threads) return unexpected(threads.error());
  options.io_threads = *threads;
  // The default already in `options` serves as the fallback, so leaving the option out changes
  // nothing.
  auto poll = poll_time(poll_us, options.poll_after_work);
  if (!poll) return unexpected(poll.error());
  options.poll_after_work = *poll;
  if (listen)
    if (auto set = set_listen(options, *listen); !set) return unexpected(set.error());
  if (timeouts)
    if (auto set = set_timeouts(options.timeouts, *timeouts); !set) return unexpected(set.error());
  if (port_file) options.port_file = *port_file;
  return options;
}

}  // namespace pw::host::cli
