// The host's packed dates and times, as DOS packs them, and their texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pw::host {

// The clock the host reads for "today" and "now"; tests give their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

struct LocalDateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

LocalDateTime local_time(std::chrono::system_clock::time_point when);

// ((year - 1980) << 9) | (month << 5) | day; years outside 1980..2107 are clamped.
std::uint16_t pack_date(const LocalDateTime& t);
// (hour << 11) | (minute << 5) | (second / 2)
std::uint16_t pack_time(const LocalDateTime& t);

// "MM/DD/YY" and "HH:MM:SS"; the text of 0 is empty.
std::string date_text(std::uint16_t packed);
std::string time_text(std::uint16_t packed);

}  // namespace pw::host
