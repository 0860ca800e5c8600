// A bound on the threads of one kind that peers can make the host start (a writer per upload,
// a reader per fetch): a thread takes a slot before it starts and gives it back when it ends;
// beyond the bound, or when the system has no thread to give, none is started and the caller
// does the work itself. Any thread may start or release.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace pw::host::net {

class ThreadBound {
 public:
  explicit ThreadBound(int most) : most_(most) {}
  ThreadBound(const ThreadBound&) = delete;
  ThreadBound& operator=(const ThreadBound&) = delete;

  // Starts `work` on `thread` when a slot is free; false when none was started. A thread that
  // was started gives its slot back with release().
  template <class Work>
  bool start(std::thread& thread, Work&& work) {
    if (in_use_.fetch_add(1) >= most_) {
      release();
      return false;
    }
    try {
      thread = std::thread(std::forward<Work>(work));
      return true;
    } catch (const std::system_error&) {
      release();
      return false;
    }
  }
  void release() { in_use_.fetch_sub(1); }

 private:
  const int most_;
  std::atomic<int> in_use_{0};
};

}  // namespace pw::host::net
