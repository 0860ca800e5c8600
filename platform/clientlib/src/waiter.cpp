/*
 * Hands the answer and the transfer progress of a request from the thread that receives them to
 * the one that waits. complete() and progress() store under the mutex, then wake the waiters;
 * news() or wait() tells what is there. Progress stays news until last_progress() takes it, so a
 * caller must collect it before it can hear of the answer.
 */
#include "waiter.h"

namespace pw::clientlib {

CallHooks Waiter::hooks(const std::shared_ptr<Waiter>& waiter) {
  return {[waiter](CallResult r) { waiter->complete(std::move(r)); },
          [waiter](std::uint64_t done, std::uint64_t total) { waiter->progress(done, total); }};
}

void Waiter::complete(CallResult result) {
  {
    MutexLock lock(mutex_);
    // The first answer stands; a later one is dropped.
    if (!result_) result_ = std::move(result);
  }
  cv_.notify_all();
}

void Waiter::progress(std::uint64_t done, std::uint64_t total) {
  {
    MutexLock lock(mutex_);
    // Reports not yet collected are overwritten: the caller sees the latest, not each one.
    progress_ = Progress{done, total};
    last_activity_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
}

std::optional<Waiter::Wake> Waiter::news() {
  MutexLock lock(mutex_);
  return news_locked();
}

std::optional<Waiter::Wake> Waiter::news_locked() const {
  // Progress first: the caller hears of the last bytes (done == total) also when the answer
  // came before it looked.
  if (progress_) return Wake::progress;
  if (result_) return Wake::done;
  return std::nullopt;
}

void Waiter::answered() {
  MutexLock lock(mutex_);
  last_activity_ = std::chrono::steady_clock::now();
}

Waiter::Wake Waiter::wait(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  for (;;) {
    if (auto news = news_locked()) return *news;
    if (std::chrono::steady_clock::now() >= last_activity_ + timeout) return Wake::timed_out;
    // The deadline is worked out anew on each turn, since progress() or answered() may have moved
    // last_activity_ during the sleep.
    cv_.wait_until(mutex_, last_activity_ + timeout);
  }
}

std::chrono::steady_clock::time_point Waiter::deadline(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  return last_activity_ + timeout;
}

CallResult Waiter::result() {
  MutexLock lock(mutex_);
  return result_.value_or(CallResult{});
}

Waiter::Progress Waiter::last_progress() {
  MutexLock lock(mutex_);
  Progress p = progress_.value_or(Progress{});
  progress_.reset();
  return p;
}

}  // namespace pw::clientlib
