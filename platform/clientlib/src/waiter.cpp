#include "waiter.h"

namespace pw::clientlib {

CallHooks Waiter::hooks(const std::shared_ptr<Waiter>& waiter) {
  return {[waiter](CallResult r) { waiter->complete(std::move(r)); },
          [waiter](std::uint64_t done, std::uint64_t total) { waiter->progress(done, total); }};
}

void Waiter::complete(CallResult result) {
  {
    std::lock_guard lock(mutex_);
    if (!result_) result_ = std::move(result);
  }
  cv_.notify_all();
}

void Waiter::progress(std::uint64_t done, std::uint64_t total) {
  {
    std::lock_guard lock(mutex_);
    progress_ = Progress{done, total};
    last_activity_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
}

Waiter::Wake Waiter::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Progress first: the caller hears of the last bytes (done == total) also when the
    // answer arrived before it woke.
    if (progress_) return Wake::progress;
    if (result_) return Wake::done;
    if (cv_.wait_until(lock, last_activity_ + timeout) == std::cv_status::timeout && !result_ &&
        !progress_ && std::chrono::steady_clock::now() >= last_activity_ + timeout)
      return Wake::timed_out;
  }
}

CallResult Waiter::result() {
  std::lock_guard lock(mutex_);
  return result_.value_or(CallResult{});
}

Waiter::Progress Waiter::last_progress() {
  std::lock_guard lock(mutex_);
  Progress p = progress_.value_or(Progress{});
  progress_.reset();
  return p;
}

}  // namespace pw::clientlib
