// The module thread's jobs for the I/O threads' queues, pushed a group at a time while it runs
// a batch. A busy module thread runs batches of hundreds of jobs, and each answers a session
// of one of the I/O threads: pushed one by one, every answer took its queue's lock, whose
// cache line the queue's own loop had just held, and that was a tenth of the module thread's
// time. While a batch runs, the jobs for each queue are gathered and pushed kGroup at a time,
// the rest as the batch ends; a queue's jobs keep their order. Outside a batch (a timer, an
// accept) a job is pushed at once.
//
// Used from the module thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "net/batch_queue.h"
#include "net/inline_job.h"

namespace pw::host::net {

class Outbox {
 public:
  static constexpr std::size_t kGroup = 16;

  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // A queue's place in the outbox, found once by whoever pushes to it.
  std::size_t slot(BatchQueue& queue);
  void push(std::size_t slot, InlineJob job);

  // Around a batch (see BatchQueue::gather_into): jobs are gathered from open() until close(),
  // which pushes what is left.
  void open() { open_ = true; }
  void close();

 private:
  struct Stage {
    BatchQueue* queue;
    std::vector<InlineJob> jobs;
  };

  bool open_ = false;
  // One stage for each queue given a slot (one an I/O thread).
  std::vector<Stage> stages_;
};

}  // namespace pw::host::net
