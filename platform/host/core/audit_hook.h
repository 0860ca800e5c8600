// The audit trail's side of answering a request: every put (the modules' changes and stores)
// and every file transfer ("saf" queries) gets one row as its answer leaves, and rows older
// than the trail keeps are pruned a batch at a time.
//
// The trail, the clock and how long rows are kept are constant after construction; when the
// next prune is due is the module thread's.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "audit/audit_trail.h"
#include "core/call_context.h"

namespace pw::host {

class AuditHook {
 public:
  // Opens (or makes) the trail and prunes it of every row older than `keep_days`.
  static Expected<std::unique_ptr<AuditHook>, HostError> open(const std::filesystem::path& path,
                                                              int keep_days,
                                                              std::shared_ptr<const Clock> clock);

  // The row of `request`, answered with `answer`, when it is one the trail records.
  void record(const PendingRequest& request, const Answer& answer);

 private:
  AuditHook(std::unique_ptr<AuditTrail> trail, std::chrono::hours keep,
            std::shared_ptr<const Clock> clock)
      : trail_(std::move(trail)), keep_(keep), clock_(std::move(clock)) {}
  void prune(std::chrono::system_clock::time_point now, bool to_the_end);

  std::unique_ptr<AuditTrail> trail_;
  std::chrono::hours keep_;
  std::shared_ptr<const Clock> clock_;
  std::chrono::system_clock::time_point next_prune_{};
};

}  // namespace pw::host
