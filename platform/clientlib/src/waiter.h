// A synchronous call's side of a request. Its hooks run on whichever thread drives the
// connection when the answer or transfer progress comes in; a caller that drives asks news()
// between its drives, one that does not waits here. Transfer progress counts as activity for
// the timeout.
//
// Every member may be called from any thread; mutex_ guards the result, the progress and the
// time of the last activity.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "call_result.h"
#include "penwright/base/mutex.h"

namespace pw::clientlib {

class Waiter {
 public:
  struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  enum class Wake { done, progress, timed_out };

  // Hooks for the protocol; they keep the waiter alive on their own.
  static CallHooks hooks(const std::shared_ptr<Waiter>& waiter);

  void complete(CallResult result);
  void progress(std::uint64_t done, std::uint64_t total);

  // done or progress when there is news for the caller; never timed_out.
  std::optional<Wake> news();
  // The program answered a progress report: the time it took to is not the host's.
  void answered();
  // Waits for news, or until `timeout` passed since the last activity.
  Wake wait(std::chrono::milliseconds timeout);
  // When the request counts as unanswered, `timeout` after its last activity.
  std::chrono::steady_clock::time_point deadline(std::chrono::milliseconds timeout);
  CallResult result();
  Progress last_progress();

 private:
  std::optional<Wake> news_locked() const PW_REQUIRES(mutex_);

  Mutex mutex_;
  ConditionVariable cv_;
  std::optional<CallResult> result_ PW_GUARDED_BY(mutex_);
  std::optional<Progress> progress_ PW_GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point last_activity_ PW_GUARDED_BY(mutex_) =
      std::chrono::steady_clock::now();
};

}  // namespace pw::clientlib
