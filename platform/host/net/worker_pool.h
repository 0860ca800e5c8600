// A few threads for work too slow for the host's loop (password hashes). Jobs must not touch
// the host: they hand their results back to the loop themselves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pw::host::net
