#include "net/batch_queue.h"

#include <asio/post.hpp>
#include <utility>

namespace pw::host::net {

void BatchQueue::push(std::function<void()> job) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = !std::exchange(wake_posted_, true);
  }
  if (wake) asio::post(loop_, [this] { run_batch(); });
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
