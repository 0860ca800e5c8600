#include "net/batch_queue.h"

#include <asio/post.hpp>
#include <utility>

#include "net/wake_relay.h"

namespace pw::host::net {

void BatchQueue::wake_through(WakeRelay& relay) {
  slot_ = relay.add(*this);
  relay_ = &relay;
}

void BatchQueue::push(std::function<void()> job) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = !std::exchange(wake_posted_, true);
  }
  if (!wake) return;
  if (!relay_ || !relay_->should_ask(slot_)) return asio::post(loop_, [this] { run_batch(); });
  // Counted as the loop's work from the ask to its post, so the loop cannot end between.
  loop_.get_executor().on_work_started();
  relay_->ask(slot_);
}

// The post holds the loop's work itself before the ask's count is let go.
void BatchQueue::post_run() {
  asio::post(loop_, [this] { run_batch(); });
  loop_.get_executor().on_work_finished();
}

void BatchQueue::run_batch() {
  std::vector<std::function<void()>> batch;
  {
    MutexLock lock(mutex_);
    batch.swap(jobs_);
    jobs_.swap(spare_);
    wake_posted_ = false;
  }
  for (auto& job : batch) job();
  batch.clear();
  MutexLock lock(mutex_);
  if (batch.capacity() > spare_.capacity()) spare_.swap(batch);
}

}  // namespace pw::host::net
