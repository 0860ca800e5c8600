/*
 * Remembers which request steps for a session and module, and repeats its step in bounded bursts.
 */
#include "core/listing_steps.h"

#include <algorithm>

namespace pw::host {

std::shared_ptr<PendingRequest> ListingSteps::take_over(
    const std::shared_ptr<PendingRequest>& request) {
  std::erase_if(stepping_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = stepping_[{request->session->id(), request->module}];
  auto older = slot.lock();
  slot = request;
  // A request that takes over from itself gets null, or the caller would end it.
  if (older && older != request && !older->delivered) return older;
  return nullptr;
}

void ListingSteps::run_batch(const PendingRequest& request,
                             const std::function<void()>& call_step) {
  auto until = std::chrono::steady_clock::now() + kBatchTime;
  in_batch_ = true;
  for (int n = 1; n <= kBatchCalls && !request.answer; ++n) {
    call_step();
    // The clock is read after calls 16, 32 and so on, so a batch may overrun its time.
    if (n % 16 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  in_batch_ = false;
}

}  // namespace pw::host
