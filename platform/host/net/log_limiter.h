// Lines about what strangers do (connections refused or timed out, logins refused as busy)
// are written at most once a while for each kind, with the number left out meanwhile: a
// flood must not become a flood of the log. Safe on any thread: sessions log from their I/O
// threads and the module thread alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "penwright/base/mutex.h"

namespace pw::host::net {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{10};

  // The line to write now for `text` of `kind`, telling how many of its kind were left out
  // since the last; none when this one is left out.
  std::optional<std::string> pass(std::string_view kind, std::string text, Clock::time_point now);
  // Writes `text` at the info level if it passes.
  void info(std::string_view kind, std::string text);
  void warning(std::string_view kind, std::string text);

 private:
  struct Kind {
    Clock::time_point last{};
    std::size_t left_out = 0;
    bool written = false;
  };
  Mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_ PW_GUARDED_BY(mutex_);
};

}  // namespace pw::host::net
