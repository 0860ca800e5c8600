// The writing of one upload's chunks, on a thread of its own, so that a slow disk never holds
// up the module thread or the other sessions. Chunks wait in a queue of at most kHighWater
// bytes (beyond it the upload reports full() and its session stops reading from the client),
// and the thread tells the loop when the queue is down to kLowWater again.
//
// Everything the thread reports reaches the loop as a posted call: room() when the queue has
// room again, failed(message) when a write failed (the chunks still queued are dropped), and
// ended() once finish() was called and every chunk before it is written (or dropped). After
// ended() the thread no longer touches the receiver. The destructor stops the thread (a write
// under way finishes first) and waits for it.
//
// At most kMaxThreads writers have a thread at once, so the threads and the queued bytes that
// peers can make the host hold stay bounded (16 threads, 64 MiB); a writer beyond them, or
// one that could have no thread, leaves the loop to write each chunk as it comes.
//
// add(), full(), finish() and the destructor are the loop's; mutex_ guards the queue and the
// flags shared with the thread.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/file_receiver.h"
#include "penwright/base/mutex.h"

namespace pw::host::net {

class ChunkWriter {
 public:
  static constexpr std::size_t kHighWater = 4u << 20;
  static constexpr std::size_t kLowWater = 1u << 20;
  static constexpr int kMaxThreads = 16;

  struct Events {
    std::function<void()> room;
    std::function<void(const std::string& message)> failed;
    std::function<void()> ended;
  };

  ChunkWriter(asio::io_context& loop, std::shared_ptr<FileReceiver> receiver, Events events);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void add(std::string_view data) PW_EXCLUDES(mutex_);
  // Whether the queue is over its bound: the session holds back the client's next frames.
  bool full() const PW_EXCLUDES(mutex_);
  // Nothing more comes: ended() follows once the queue is written, or at once with the queue
  // dropped when `keep` is false (a cancel: the old file stays).
  void finish(bool keep) PW_EXCLUDES(mutex_);
  // Whether this writer has a thread of its own (else the loop writes).
  bool threaded() const { return thread_.joinable(); }

 private:
  void work() PW_EXCLUDES(mutex_);
  void write_inline(std::string_view data) PW_EXCLUDES(mutex_);
  void post(std::function<void(Events&)> call);

  asio::io_context& loop_;
  std::shared_ptr<Events> events_;  // the loop's: posted calls find them through a weak pointer
  std::shared_ptr<FileReceiver> receiver_;
  mutable Mutex mutex_;
  ConditionVariable wake_;
  std::deque<std::string> chunks_ PW_GUARDED_BY(mutex_);
  std::size_t queued_ PW_GUARDED_BY(mutex_) = 0;
  bool waiting_for_room_ PW_GUARDED_BY(mutex_) = false;
  bool finishing_ PW_GUARDED_BY(mutex_) = false;
  bool failed_ PW_GUARDED_BY(mutex_) = false;
  bool stopping_ PW_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // none when no thread could be had: the loop writes itself
};

}  // namespace pw::host::net
