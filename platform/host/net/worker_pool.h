// A few threads for work too slow for the host's loop (password hashes). Jobs must not touch
// the host: they hand their results back to the loop themselves.
//
// run() may be called from any thread. The threads are fixed at construction; mutex_ guards
// the queue of jobs and the stop.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "penwright/base/mutex.h"

namespace pw::host::net {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Waits for the jobs that are running; jobs not yet started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(std::function<void()> job);

 private:
  void work();

  Mutex mutex_;
  ConditionVariable wake_;
  std::deque<std::function<void()>> jobs_ PW_GUARDED_BY(mutex_);
  bool stopping_ PW_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace pw::host::net
