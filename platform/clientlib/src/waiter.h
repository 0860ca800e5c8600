// A synchronous call's side of a request: the calling thread waits here while the I/O thread
// works. Transfer progress wakes the caller (which runs the program's progress callback on
// its own thread) and counts as activity for the timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "call_result.h"

namespace pw::clientlib {

class Waiter {
 public:
  struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  enum class Wake { done, progress, timed_out };

  // Hooks for the I/O thread; they keep the waiter alive on their own.
  static CallHooks hooks(const std::shared_ptr<Waiter>& waiter);

  void complete(CallResult result);
  void progress(std::uint64_t done, std::uint64_t total);

  // Waits until the result is there, progress was made, or `timeout` passed since the last
  // activity.
  Wake wait(std::chrono::milliseconds timeout);
  CallResult result();
  Progress last_progress();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<CallResult> result_;
  std::optional<Progress> progress_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

}  // namespace pw::clientlib
