#include "net/batch_queue.h"

#include <asio/post.hpp>
#include <utility>

#include "net/outbox.h"
#include "net/wake_relay.h"

namespace pw::host::net {

void BatchQueue::wake_through(WakeRelay& relay) {
  slot_ = relay.add(*this);
  relay_ = &relay;
}

void BatchQueue::push(InlineJob job, JobWarm warm) {
  bool first = false;
  {
    MutexLock lock(mutex_);
    jobs_.push_back(Job{std::move(job), warm});
    first = !std::exchange(wake_posted_, true);
  }
  wake_loop(first);
}

void BatchQueue::push_all(std::vector<InlineJob>& jobs) {
  bool first = false;
  {
    MutexLock lock(mutex_);
    for (InlineJob& job : jobs) jobs_.push_back(Job{std::move(job), {}});
    first = !std::exchange(wake_posted_, true);
  }
  jobs.clear();
  wake_loop(first);
}

// The first job since the last batch was taken wakes the loop.
void BatchQueue::wake_loop(bool first) {
  if (!first) return;
  if (!relay_ || !relay_->should_ask(slot_)) return post_batch();
  // Counted as the loop's work from the ask to its post, so the loop cannot end between.
  loop_.get_executor().on_work_started();
  relay_->ask(slot_);
}

// The post holds the loop's work itself before the ask's count is let go.
void BatchQueue::post_run() {
  post_batch();
  loop_.get_executor().on_work_finished();
}

void BatchQueue::post_batch() {
  asio::post(loop_, [this] { run_batch(); });
}

void BatchQueue::run_batch() {
  std::vector<Job> batch;
  {
    MutexLock lock(mutex_);
    batch.swap(jobs_);
    jobs_.swap(spare_);
    wake_posted_ = false;
  }
  const std::size_t n = batch.size();
  if (outbox_) outbox_->open();
  for (std::size_t i = 0; i < n; ++i) {
    // The jobs were written by the pushing threads: each is fetched before its first stage.
    if (i + kWarmStages + 1 < n) prefetch_lines(&batch[i + kWarmStages + 1], sizeof(Job));
    for (int stage = 0; stage < kWarmStages; ++stage) {
      std::size_t ahead = i + static_cast<std::size_t>(kWarmStages - stage);
      if (ahead < n && batch[ahead].warm.touch) batch[ahead].warm.touch(batch[ahead].warm, stage);
    }
    batch[i].run();
  }
  if (outbox_) outbox_->close();
  batch.clear();
  MutexLock lock(mutex_);
  if (batch.capacity() > spare_.capacity()) spare_.swap(batch);
}

}  // namespace pw::host::net
