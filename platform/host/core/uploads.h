// The files of stores: where a module may have one received (pwh_receive_upload), the
// receivers of the uploads under way, and their commits.
//
// The last flush and the rename of a large file can take a good part of a second: they run on
// a thread of their own while the loop serves the other sessions, and the upload ends on the
// loop once they are done. The host waits for the commits under way before it stops.
//
// The loop, the drives, the limits and the end handler are constant after construction.
// commits_mutex_ guards the count of commits under way (the commits' threads change it); the
// rest is the module thread's.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/call_context.h"
#include "core/file_receiver.h"
#include "core/host_limits.h"
#include "drives/drives.h"
#include "penwright/base/mutex.h"

namespace pw::host {

class Uploads {
 public:
  // Called on the loop when a store's file has arrived and been committed (ok), or not.
  using EndHandler = std::function<void(const std::shared_ptr<PendingRequest>& request, bool ok)>;

  Uploads(asio::io_context& loop, const Drives& drives, const HostLimits& limits, EndHandler on_end)
      : loop_(loop), drives_(drives), limits_(limits), on_end_(std::move(on_end)) {}
  ~Uploads() { wait_for_commits(); }

  // The service: the file of the store `request` is to be received into `path`. Non-zero
  // when it will be; a store the host cannot take gets the reason as its refusal.
  int receive(PendingRequest& request, const char* path);
  // Starts receiving the file of a store whose target receive() accepted.
  void start(const std::shared_ptr<PendingRequest>& request);
  // A file deleted while an upload into it is under way stays deleted: the upload, when it
  // ends, fails instead of bringing the file back with no record pointing at it.
  void withdraw(const std::filesystem::path& target);
  void wait_for_commits() PW_EXCLUDES(commits_mutex_);

  // The outcome of the last upload, as pwh_transfer_status() reports it.
  std::int16_t transfer_status() const { return transfer_status_; }
  void set_transfer_status(bool ok) { transfer_status_ = ok ? 1 : 0; }

 private:
  std::optional<std::string> refuse_size(const PendingRequest& request,
                                         const std::filesystem::path& target) const;
  void commit(const std::shared_ptr<PendingRequest>& request,
              const std::shared_ptr<FileReceiver>& receiver) PW_EXCLUDES(commits_mutex_);

  asio::io_context& loop_;
  const Drives& drives_;
  const HostLimits& limits_;
  EndHandler on_end_;
  std::vector<std::weak_ptr<FileReceiver>> receivers_;  // the uploads under way
  std::int16_t transfer_status_ = 0;
  Mutex commits_mutex_;
  ConditionVariable commits_done_;
  int commits_under_way_ PW_GUARDED_BY(commits_mutex_) = 0;
};

}  // namespace pw::host
