/*
 * Keeps recent failure times per account and per address and turns their number into a delay. A
 * failure goes through record into both maps, but the returned delay comes from the address's
 * count alone; account_wait works out the account's later, with the same delay_after. Expired
 * times are skipped when counting and dropped when a failure is recorded, so the queries change
 * nothing.
 */
#include "net/login_throttle.h"

#include <algorithm>

namespace pw::host::net {
namespace {

// Beyond this many failures the delay is at its limit anyway; older ones need not be kept.
constexpr std::size_t kKeptFailures = 16;
// Keys without a recent failure are swept out once this many are held.
constexpr std::size_t kSweepAt = 4096;

std::chrono::milliseconds delay_after(std::size_t failures) {
  if (failures <= LoginThrottle::kFreeFailures) return std::chrono::milliseconds{0};
  // The first three failures are free: the 4th gives 1 s, the 5th 2 s, the 8th 16 s, and the 9th
  // 32 s, cut to 30 s.
  std::size_t doublings = failures - LoginThrottle::kFreeFailures - 1;
  auto delay = LoginThrottle::kFirstDelay;
  for (std::size_t i = 0; i < doublings && delay < LoginThrottle::kMaxDelay; ++i) delay *= 2;
  return std::min(delay, LoginThrottle::kMaxDelay);
}

}  // namespace

std::string LoginThrottle::fold_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

std::chrono::milliseconds LoginThrottle::note_failure(std::string_view account,
                                                      std::string_view address,
                                                      Clock::time_point now) {
  record(accounts_, fold_case(account), now);
  return delay_after(record(addresses_, std::string(address), now));
}

void LoginThrottle::note_success(std::string_view account) {
  accounts_.erase(fold_case(account));
}

bool LoginThrottle::slows_address(std::string_view address, Clock::time_point now) const {
  // True already at the third failure, whose own answer is not delayed: the next one would be.
  return recent(addresses_, address, now) >= kFreeFailures;
}

bool LoginThrottle::slows_account(std::string_view account, Clock::time_point now) const {
  return recent(accounts_, fold_case(account), now) > 0;
}

LoginThrottle::Clock::duration LoginThrottle::account_wait(std::string_view account,
                                                           Clock::time_point now) const {
  auto it = accounts_.find(fold_case(account));
  if (it == accounts_.end()) return Clock::duration::zero();
  std::size_t failures = recent(accounts_, it->first, now);
  if (failures == 0) return Clock::duration::zero();
  // A nonzero count means the deque is not empty, so back() is valid; the wait runs from the
  // newest failure.
  auto until = it->second.back() + delay_after(failures);
  return until > now ? until - now : Clock::duration::zero();
}

std::size_t LoginThrottle::record(Failures& failures, std::string key, Clock::time_point now) {
  // Swept before the reference below is taken, since erasing its entry would leave it dangling.
  if (failures.size() >= kSweepAt) forget_stale(failures, now);
  auto& times = failures[std::move(key)];
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  times.push_back(now);
  // The count stays at 16 at most, past the 9 where the delay stops growing.
  if (times.size() > kKeptFailures) times.pop_front();
  return times.size();
}

std::size_t LoginThrottle::recent(const Failures& failures, std::string_view key,
                                  Clock::time_point now) {
  auto it = failures.find(key);
  if (it == failures.end()) return 0;
  return static_cast<std::size_t>(
      std::count_if(it->second.begin(), it->second.end(),
                    [&](Clock::time_point t) { return now - t < kWindow; }));
}

void LoginThrottle::forget_stale(Failures& failures, Clock::time_point now) {
  std::erase_if(failures, [&](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= kWindow;
  });
}

}  // namespace pw::host::net
