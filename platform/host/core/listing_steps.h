// The listing steps a module hands back to the host (pwh_start_step): which request steps for
// each session and module, and how long one run of steps may go on.
//
// Steps run in batches: a call that examined a record without answering is followed at once
// by the next, for a bounded time, before other work gets its turn. Within a batch the record
// files keep their lookups open, so each step goes on from where the last one stopped.
// A new request of the session that steps (a new group listing) takes over the position in
// the work area: one still stepping ends with a rejection, rather than both reading on from
// one position and each missing what the other was given.
//
// Nothing is fixed at construction; all of it is the module thread's.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/call_context.h"

namespace pw::host {

class ListingSteps {
 public:
  // `request` steps from now on for its session and module. Returns the request that stepped
  // for them before and is still unanswered, which the caller ends; null when there is none.
  std::shared_ptr<PendingRequest> take_over(const std::shared_ptr<PendingRequest>& request);
  // Calls `call_step` (one call of the request's step) until the request has an answer, or the
  // batch's time or number of calls is used up.
  void run_batch(const PendingRequest& request, const std::function<void()>& call_step);
  // A batch is running: the lookups of the record files stay open between its calls.
  bool in_batch() const { return in_batch_; }

 private:
  // A run of listing steps lasts at most this long, or this many calls.
  static constexpr std::chrono::microseconds kBatchTime{500};
  static constexpr int kBatchCalls = 1024;

  bool in_batch_ = false;
  // The request stepping for each session and module: the module keeps a step's position in
  // the session's work area, which one stepping request at a time can use.
  std::map<std::pair<std::uint32_t, const Module*>, std::weak_ptr<PendingRequest>> stepping_;
};

}  // namespace pw::host
