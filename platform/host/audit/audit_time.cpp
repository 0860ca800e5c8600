/*
 * Turns seconds since 1970 into UTC text and reads such text back, without regard to the local
 * time zone. Reading checks length, digits, separators and ranges before it builds a value, and
 * gives no value for anything that does not fit.
 */
#include "audit/audit_time.h"

#include <ctime>

namespace pw::host {
namespace {

// `digits` decimal digits at `at`, within [low, high].
std::optional<int> number(std::string_view text, std::size_t at, std::size_t digits, int low,
                          int high) {
  // Checked first, so the loop never reads past the end of the text.
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

}  // namespace

std::string utc_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Fails when the year does not fit into the structure; the bare number is returned then.
  if (!gmtime_r(&t, &parts)) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<std::int64_t> parse_utc(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  // The lengths of a date, a date with hours and minutes, and one with seconds as well, after an
  // optional Z is removed.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  auto year = number(text, 0, 4, 1970, 9999);
  auto month = number(text, 5, 2, 1, 12);
  // The month has to be valid before days_in_month uses it as an index.
  if (!year || !month || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto day = number(text, 8, 2, 1, days_in_month(*year, *month));
  if (!day) return std::nullopt;
  std::tm parts{};
  parts.tm_year = *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  if (text.size() > 10) {
    auto hour = number(text, 11, 2, 0, 23);
    auto minute = number(text, 14, 2, 0, 59);
    if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || !hour ||
        !minute)
      return std::nullopt;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    if (text.size() == 19) {
      auto second = number(text, 17, 2, 0, 59);
      if (text[16] != ':' || !second) return std::nullopt;
      parts.tm_sec = *second;
    }
  }
  // Parts not given stay 0, so "2024-02-29" is midnight, 1709164800.
  return static_cast<std::int64_t>(timegm(&parts));
}

}  // namespace pw::host
