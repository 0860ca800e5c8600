#include "core/shared_reads.h"

#include <asio/post.hpp>

#include "core/record_files.h"
#include "penwright/base/log.h"

namespace pw::host {

void SharedReads::share(pwh_records& records) {
  records.sharing_reads = true;
  if (auto begun = records.file->begin_snapshot(); !begun) log::error(begun.error().message);
  if (end_posted_) return;
  end_posted_ = true;
  // Posted twice, so that it runs after what this turn's work posts in turn: the answers
  // leave before the locks are let go.
  asio::post(loop_, [this] { asio::post(loop_, [this] { end_turn(); }); });
}

void SharedReads::end_off_loop() {
  if (end_posted_ && !loop_.get_executor().running_in_this_thread()) release(false);
}

void SharedReads::stop() {
  stopped_ = true;
  timer_.cancel();
  release(false);
}

void SharedReads::end_turn() {
  end_posted_ = false;
  bool kept = false;
  for (auto& records : files_) {
    if (!records.file || !records.sharing_reads) continue;
    records.sharing_reads = false;
    if (records.file->can_keep_snapshot())
      kept = true;
    else
      records.file->end_snapshot();
  }
  if (kept) keep();
}

// One timer for every kept snapshot, armed once per kKeptTime at most while turns keep using
// them: setting a timer at every turn would cost the system call that keeping saves.
void SharedReads::keep() {
  kept_until_ = std::chrono::steady_clock::now() + kKeptTime;
  if (!timer_armed_) wait_to_release_kept();
}

void SharedReads::wait_to_release_kept() {
  timer_armed_ = true;
  timer_.expires_at(kept_until_);
  timer_.async_wait([this](const asio::error_code& ec) {
    timer_armed_ = false;
    if (ec || stopped_) return;
    if (std::chrono::steady_clock::now() < kept_until_) return wait_to_release_kept();
    release(true);
  });
}

void SharedReads::release(bool kept_only) {
  if (!kept_only) end_posted_ = false;
  for (auto& records : files_) {
    if (!records.file || (kept_only && records.sharing_reads)) continue;
    records.file->end_snapshot();
    records.sharing_reads = false;
  }
}

}  // namespace pw::host
