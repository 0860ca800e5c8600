// The threads that run the sessions' TLS, their protocol (framing, login, the host's own
// requests) and their reads and writes, each with its own loop and the queue that brings it
// work from the module thread and the front desk. A new
// connection goes to the next thread in turn. Each loop polls for a moment after its work
// before it sleeps (see spinning_run.h), as the module thread's does, and while it polls it
// wakes the loops that others' work waits for (see wake_relay.h).
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "net/batch_queue.h"
#include "net/wake_relay.h"

namespace pw::host::net {

class IoThreads {
 public:
  struct Thread {
    asio::io_context loop{1};
    BatchQueue queue{loop};
    // Makes the loop's reactor (and its descriptors) now rather than with its first
    // connection, so the host holds the descriptors it needs from the start.
    asio::steady_timer reactor_now{loop};
  };

  // At most WakeRelay::kMaxQueues threads.
  IoThreads(std::size_t count, std::chrono::microseconds poll_after_work);
  // Stops and joins the threads if stop() has not.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  void start();
  Thread& next();
  // Lets each loop end once its work is done, and joins the threads. What a loop still
  // holds (its connections' handlers) is destroyed with it, in release().
  void stop();
  void release();
  std::size_t size() const { return threads_.size(); }

 private:
  WakeRelay relay_;
  std::vector<std::unique_ptr<Thread>> threads_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> running_;
  std::size_t next_ = 0;
  std::chrono::microseconds poll_after_work_;
};

}  // namespace pw::host::net
