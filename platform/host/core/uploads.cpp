#include "core/uploads.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <system_error>
#include <thread>

#include "penwright/base/log.h"

namespace pw::host {
namespace {

const char* const kDiskFull = "The host's disk is full: the file was not stored";

}  // namespace

int Uploads::receive(PendingRequest& request, const char* path) {
  if (request.kind != RequestKind::put || !path) return 0;
  auto target = drives_.resolve(path);
  if (!target) {
    log::warning("an upload outside the drives was refused: " + target.error().message);
    return 0;
  }
  if (auto refusal = refuse_size(request, *target)) {
    log::info("a store of " + std::to_string(request.upload->size()) + " bytes into " +
              target->string() + " was refused: " + *refusal);
    request.refusal = std::move(*refusal);
    return 0;
  }
  request.upload_target = *target;
  return 1;
}

// A store whose file is larger than the host takes (a setting), or than the target's drive
// has room for while leaving the host room to work, is refused before anything is written.
std::optional<std::string> Uploads::refuse_size(const PendingRequest& request,
                                                const std::filesystem::path& target) const {
  if (!request.upload) return std::nullopt;
  std::uint64_t size = request.upload->size();
  std::string file = "the file has " + std::to_string(size) + " bytes";
  if (limits_.store_bytes) {
    if (size <= *limits_.store_bytes) return std::nullopt;
    return "The host takes files of at most " + std::to_string(*limits_.store_bytes) + " bytes; " +
           file;
  }
  auto free = free_space(target.parent_path());
  if (!free) return std::nullopt;  // unknown: the disk itself says when it is full
  std::uint64_t room = *free > kStoreMargin ? *free - kStoreMargin : 0;
  if (size <= room) return std::nullopt;
  return "The host's disk has room for " + std::to_string(room) + " more bytes; " + file;
}

void Uploads::start(const std::shared_ptr<PendingRequest>& request) {
  auto receiver = FileReceiver::create(*request->upload_target);
  if (!receiver || !request->upload) {
    if (!receiver) log::error(receiver.error().message);
    on_end_(request, false);
    return;
  }
  std::erase_if(receivers_, [](const auto& r) { return r.expired(); });
  receivers_.push_back(*receiver);
  request->upload->start(*receiver, [this, request, receiver = *receiver](bool ok) {
    request->received = receiver->received();
    if (!ok) {
      if (receiver->disk_full()) request->refusal = kDiskFull;
      receiver->abort();
      return on_end_(request, false);
    }
    commit(request, receiver);
  });
}

void Uploads::commit(const std::shared_ptr<PendingRequest>& request,
                     const std::shared_ptr<FileReceiver>& receiver) {
  {
    MutexLock lock(commits_mutex_);
    ++commits_under_way_;
  }
  auto job =
      std::make_shared<std::function<void()>>([this, request = request, receiver = receiver,
                                               work = asio::make_work_guard(loop_)]() mutable {
        auto done = receiver->commit();
        std::string error = done ? std::string() : done.error().message;
        bool disk_full = receiver->disk_full();
        asio::post(loop_, [this, request, error, disk_full] {
          if (!error.empty()) log::error(error);
          if (disk_full) request->refusal = kDiskFull;
          on_end_(request, error.empty());
        });
        // Nothing of the upload's is left to this thread once the count is down.
        request.reset();
        receiver.reset();
        work.reset();
        MutexLock lock(commits_mutex_);
        --commits_under_way_;
        commits_done_.notify_all();  // under the lock: the host may be gone once it is let go
      });
  try {
    std::thread([job] { (*job)(); }).detach();
  } catch (const std::system_error&) {
    (*job)();  // no thread to be had: the loop waits for this one
  }
}

void Uploads::wait_for_commits() {
  MutexLock lock(commits_mutex_);
  while (commits_under_way_ != 0) commits_done_.wait(commits_mutex_);
}

void Uploads::withdraw(const std::filesystem::path& target) {
  for (const auto& r : receivers_) {
    auto receiver = r.lock();
    if (receiver && receiver->target() == target) receiver->withdraw();
  }
}

}  // namespace pw::host
