/*
 * Decides for each kind of line whether it is written or only counted; info and warning write
 * after pass has returned, so the lock is not held during the write.
 */
#include "net/log_limiter.h"

#include "penwright/base/log.h"

namespace pw::host::net {

std::optional<std::string> LogLimiter::pass(std::string_view kind, std::string text,
                                            Clock::time_point now) {
  MutexLock lock(mutex_);
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{}).first;
  Kind& k = it->second;
  if (k.written && now - k.last < kInterval) {
    ++k.left_out;
    return std::nullopt;
  }
  // Lines at 0, 4 and 10 s: the second is counted, the third passes and tells of 1 more.
  if (k.left_out > 0)
    text += " (and " + std::to_string(k.left_out) + " more like it since the last such line)";
  k = Kind{now, 0, true};
  return text;
}

void LogLimiter::info(std::string_view kind, std::string text) {
  if (auto line = pass(kind, std::move(text), Clock::now())) log::info(*line);
}

void LogLimiter::warning(std::string_view kind, std::string text) {
  if (auto line = pass(kind, std::move(text), Clock::now())) log::warning(*line);
}

}  // namespace pw::host::net
