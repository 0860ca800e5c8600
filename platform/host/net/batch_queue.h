// Work handed from one thread to another thread's loop, taken in batches: the first job of a
// batch posts one wake-up to the loop, and the jobs that arrive before it runs ride along.
// Jobs run on the loop's thread in the order they were pushed.
//
// push() may be called from any thread; mutex_ guards the jobs waiting and the wake-up.
// What a peer can make the queue hold is bounded by the callers (each session keeps a
// bounded number of bytes on the way, see Connection).
//
// A queue given a WakeRelay leaves the wake-up to a loop that polls (see wake_relay.h); while
// it waits there, the queue holds its loop's work count up, so the loop does not end before
// the batch has run.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <vector>

#include "net/inline_job.h"
#include "net/prefetch.h"
#include "penwright/base/mutex.h"

namespace pw::host::net {

class Outbox;
class WakeRelay;

// What a queued job will touch first, warmed while the jobs before it run: the objects of a
// busy host's many sessions are out of the processor's caches by their next request, and one
// after the other their misses add up. `touch(object, stage)` is called for stages 0 to
// BatchQueue::kWarmStages - 1, the first some jobs ahead and each next one a job later, so a
// stage may follow what the stage before brought in. It only prefetches, and reads nothing
// that the jobs before may free.
struct JobWarm {
  void (*touch)(const JobWarm& warm, int stage) = nullptr;
  const void* object = nullptr;
  // What else the job brings on the heap (blocks that stay put when the job moves), for
  // touch to warm too.
  const void* carried[2] = {};
};

// What the pushing threads write (the lock, the jobs, the wake-up) has cache lines of its own:
// on the lines of what the loop's thread reads, or of whatever lies next to the queue, each
// push would take those from the thread that uses them.
class alignas(kCacheLine) BatchQueue {
 public:
  explicit BatchQueue(asio::io_context& loop) : loop_(loop) {}
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Before any push: the relay that posts this queue's wake-ups from now on, when its loop
  // sleeps and another polls.
  void wake_through(WakeRelay& relay);
  WakeRelay* relay() const { return relay_; }
  std::size_t relay_slot() const { return slot_; }

  // See JobWarm.
  static constexpr int kWarmStages = 3;

  void push(InlineJob job, JobWarm warm = {});
  // Pushes all of `jobs`, in order, with one wake-up; leaves `jobs` empty.
  void push_all(std::vector<InlineJob>& jobs);
  // Before any push: the jobs of this queue's batches send what they push to other queues
  // through `outbox`, which gathers it for the batch (see Outbox).
  void gather_into(Outbox& outbox) { outbox_ = &outbox; }
  asio::io_context& loop() { return loop_; }

  // Posts the batch's run to the loop; called by the relay once for each wake-up it was asked.
  void post_run();

 private:
  struct Job {
    InlineJob run;
    JobWarm warm;
  };

  void wake_loop(bool first);
  void post_batch();
  void run_batch();

  asio::io_context& loop_;
  WakeRelay* relay_ = nullptr;
  Outbox* outbox_ = nullptr;
  std::size_t slot_ = 0;
  alignas(kCacheLine) Mutex mutex_;
  std::vector<Job> jobs_ PW_GUARDED_BY(mutex_);
  // An empty vector with room, for jobs_ once its jobs are taken: a busy queue allocates no
  // vector for its batches.
  std::vector<Job> spare_ PW_GUARDED_BY(mutex_);
  bool wake_posted_ PW_GUARDED_BY(mutex_) = false;
};

}  // namespace pw::host::net
