/*
 * Carries an upload's chunks from the loop to the receiver through a queue that work() empties in
 * order on its own thread. A writer without a thread writes inside add() instead. Both report
 * through post(), so no event runs inside the call that caused it.
 */
#include "net/chunk_writer.h"

#include <asio/post.hpp>

#include "net/thread_bound.h"

namespace pw::host::net {
namespace {

ThreadBound writer_threads{ChunkWriter::kMaxThreads};

}  // namespace

ChunkWriter::ChunkWriter(asio::io_context& loop, std::shared_ptr<FileReceiver> receiver,
                         Events events)
    : loop_(loop),
      events_(std::make_shared<Events>(std::move(events))),
      receiver_(std::move(receiver)) {
  // Without a thread of its own, the loop writes each chunk as it comes.
  writer_threads.start(thread_, [this] { work(); });
}

ChunkWriter::~ChunkWriter() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (!thread_.joinable()) return;
  thread_.join();
  // Only after the join, so the count still covers a thread finishing its last write.
  writer_threads.release();
}

void ChunkWriter::add(std::string_view data) {
  if (!thread_.joinable()) return write_inline(data);
  MutexLock lock(mutex_);
  if (failed_ || finishing_) return;
  chunks_.emplace_back(data);
  queued_ += data.size();
  if (queued_ >= kHighWater) waiting_for_room_ = true;
  wake_.notify_all();
}

bool ChunkWriter::full() const {
  MutexLock lock(mutex_);
  return queued_ >= kHighWater;
}

void ChunkWriter::finish(bool keep) {
  MutexLock lock(mutex_);
  if (finishing_) return;
  finishing_ = true;
  // Without a thread, add() has already written everything, so nothing is left to wait for.
  if (!thread_.joinable()) return post([](Events& e) { e.ended(); });
  if (!keep) {
    chunks_.clear();
    queued_ = 0;
  }
  wake_.notify_all();
}

void ChunkWriter::work() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && chunks_.empty() && !finishing_) wake_.wait(mutex_);
    // Checked before the queue: destruction drops waiting chunks and posts no ended().
    if (stopping_) return;
    if (chunks_.empty()) break;  // finishing, and all written
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    // Unlocked so that add() and full() never wait for the disk.
    lock.unlock();
    auto written = receiver_->write(chunk.data(), chunk.size());
    lock.lock();
    queued_ -= chunk.size();
    if (!written) {
      failed_ = true;
      chunks_.clear();
      queued_ = 0;
      post([message = written.error().message](Events& e) { e.failed(message); });
    }
    // Reaching 4 MiB sets the flag; one room() follows at 1 MiB, not one per chunk.
    if (waiting_for_room_ && queued_ <= kLowWater) {
      waiting_for_room_ = false;
      post([](Events& e) { e.room(); });
    }
  }
  // The receiver is the loop's again from here on.
  post([](Events& e) { e.ended(); });
}

void ChunkWriter::write_inline(std::string_view data) {
  MutexLock lock(mutex_);
  if (failed_ || finishing_) return;
  if (auto written = receiver_->write(data.data(), data.size()); !written) {
    failed_ = true;
    post([message = written.error().message](Events& e) { e.failed(message); });
  }
}

// Once the writer is gone, calls still posted do nothing. The locked pointer keeps the events
// alive when a callback destroys the writer.
void ChunkWriter::post(std::function<void(Events&)> call) {
  asio::post(loop_, [events = std::weak_ptr<Events>(events_), call = std::move(call)] {
    if (auto e = events.lock()) call(*e);
  });
}

}  // namespace pw::host::net
