// A mutex, its scoped lock and a condition variable that Clang's thread-safety analysis
// understands (the standard library's carry no annotations). They cost what std::mutex and
// std::condition_variable cost: each is one of those.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "penwright/base/thread_annotations.h"

namespace pw {

class PW_CAPABILITY("mutex") Mutex {
 public:
  void lock() PW_ACQUIRE() { mutex_.lock(); }
  void unlock() PW_RELEASE() { mutex_.unlock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds a mutex for its scope; unlock() lets it go for a while, lock() takes it again.
class PW_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) PW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() PW_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() PW_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  void lock() PW_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Waits with the mutex held, as std::condition_variable does: the mutex is let go while
// waiting and held again on return. Callers test their condition in a loop around wait().
class ConditionVariable {
 public:
  void wait(Mutex& mutex) PW_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& until)
      PW_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    std::cv_status status = cv_.wait_until(lock, until);
    lock.release();
    return status;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace pw
