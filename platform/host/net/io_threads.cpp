/*
 * Runs one thread per loop and hands the loops out in turn; stop() joins the threads before
 * release() destroys the loops they ran on.
 */
#include "net/io_threads.h"

#include "net/server_options.h"
#include "net/spinning_run.h"

namespace pw::host::net {

static_assert(kMaxIoThreads <= WakeRelay::kMaxQueues, "each I/O thread's queue has a slot");

IoThreads::IoThreads(std::size_t count, std::chrono::microseconds poll_after_work)
    : poll_after_work_(poll_after_work) {
  for (std::size_t i = 0; i < count; ++i) {
    threads_.push_back(std::make_unique<Thread>());
    threads_.back()->queue.wake_through(relay_);
  }
}

IoThreads::~IoThreads() {
  stop();
  release();
}

void IoThreads::start() {
  for (auto& thread : threads_) {
    // Keeps a loop without connections from ending until stop() drops the guard.
    guards_.push_back(asio::make_work_guard(thread->loop));
    running_.emplace_back(
        [queue = &thread->queue, poll = poll_after_work_] { run_spinning(*queue, poll); });
  }
}

IoThreads::Thread& IoThreads::next() {
  Thread& thread = *threads_[next_];
  // Three threads give 0, 1, 2, 0; there must be at least one.
  next_ = (next_ + 1) % threads_.size();
  return thread;
}

void IoThreads::stop() {
  // The connections have been told to close: each loop ends when they have.
  guards_.clear();
  for (auto& running : running_) running.join();
  // Emptied so that the destructor's stop() joins nothing twice.
  running_.clear();
}

void IoThreads::release() {
  threads_.clear();
}

}  // namespace pw::host::net
