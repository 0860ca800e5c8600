/*
 * Converts a point in time into the 16-bit DOS date and time words and turns those words back into
 * text.
 */
#include "core/dates.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pw::host {

LocalDateTime local_time(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 22639, which date_text() prints as "03/15/24".
std::uint16_t pack_date(const LocalDateTime& t) {
  int year = std::clamp(t.year, 1980, 2107) - 1980;
  return static_cast<std::uint16_t>((year << 9) | ((t.month & 0xF) << 5) | (t.day & 0x1F));
}

// Seconds are halved to fit five bits, so an odd second is lost: 13:45:31 gives 28079, which
// time_text() prints as "13:45:30".
std::uint16_t pack_time(const LocalDateTime& t) {
  return static_cast<std::uint16_t>(((t.hour & 0x1F) << 11) | ((t.minute & 0x3F) << 5) |
                                    ((t.second / 2) & 0x1F));
}

std::string date_text(std::uint16_t packed) {
  if (packed == 0) return {};
  char text[16];
  int year = 1980 + (packed >> 9);
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", (packed >> 5) & 0xF, packed & 0x1F,
                year % 100);
  return text;
}

std::string time_text(std::uint16_t packed) {
  if (packed == 0) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", packed >> 11, (packed >> 5) & 0x3F,
                (packed & 0x1F) * 2);
  return text;
}

}  // namespace pw::host
