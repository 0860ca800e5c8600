// The frames of one fetched file (its chunks, then its end frame, or a cancel frame when the
// file stops short of its size), read ahead of the connection that sends them. The module
// thread opens the file and hands over its descriptor; the connection's I/O thread starts the
// reading and takes the frames one at a time as its writes allow, so no byte of the file
// passes through the module thread.
//
// Where the session's sending is the kernel's (kernel TLS), nothing is read: each chunk is
// its frame's head and a range of the file that the connection sends by sendfile through
// with_descriptor(). Otherwise the reading runs on a thread of its own, at most kReadAhead bytes
// ahead of the connection; when the connection finds nothing ready it is told through `ready` once
// a frame is. At most kMaxThreads files have a reader thread at once (16 threads, 32 MiB read
// ahead); a file beyond them, or one that could have no thread, is read by the connection's I/O
// thread a chunk at a time as it is sent, as files were read before there were reader threads.
//
// cancel() may come from any thread: the reading stops, what was read ahead is dropped and the
// descriptor is closed (by the reader thread as it stops, or at once when there is none). The
// descriptor is also closed as soon as the last frame is read. The destructor cancels and
// waits for the reader thread. mutex_ guards the frames and the flags shared with the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "penwright/base/mutex.h"
#include "penwright/channel/frames.h"

namespace pw::host::net {

class FileReadAhead {
 public:
  static constexpr std::size_t kReadAhead = 8 * std::size_t(channel::kChunkSize);
  static constexpr int kMaxThreads = 16;

  enum class Sending { read_ahead, sendfile };

  struct Frame {
    std::string bytes;
    bool last = false;  // the end or cancel frame: nothing follows
    // With sendfile, a chunk's data: `bytes` is its head, the data these bytes of the file.
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  // Takes `fd`, open for reading, whose file is `size` bytes long.
  FileReadAhead(std::uint32_t id, int fd, std::uint64_t size);
  ~FileReadAhead();
  FileReadAhead(const FileReadAhead&) = delete;
  FileReadAhead& operator=(const FileReadAhead&) = delete;

  std::uint32_t id() const { return id_; }

  // The connection's side. start() once; `ready` may be called on the reader thread (it must
  // only post), once after each next() that found nothing ready.
  void start(std::function<void()> ready, Sending sending = Sending::read_ahead)
      PW_EXCLUDES(mutex_);
  std::optional<Frame> next() PW_EXCLUDES(mutex_);
  // With sendfile: `send` runs with the file's descriptor, under the lock, so that a cancel
  // meanwhile cannot close it; none once cancelled.
  std::optional<long> with_descriptor(const std::function<long(int fd)>& send) PW_EXCLUDES(mutex_);
  // With sendfile: the file ended before a chunk's range did; the last frame is a cancel.
  void stopped_short() PW_EXCLUDES(mutex_);
  bool cancelled() const PW_EXCLUDES(mutex_);
  // Whether the reading has a thread of its own (else the connection reads).
  bool threaded() const PW_EXCLUDES(mutex_);

  void cancel() PW_EXCLUDES(mutex_);
  // When the connection last took a frame (or the reading started): a client that reads
  // nothing more is idle, also with a file on its way.
  std::chrono::steady_clock::time_point last_taken() const PW_EXCLUDES(mutex_);

 private:
  void work() PW_EXCLUDES(mutex_);
  Frame read_frame();
  Frame range_frame() PW_REQUIRES(mutex_);
  Frame cancel_frame();
  void close_file();

  const std::uint32_t id_;
  const std::uint64_t size_;
  // The reader's own (the reader thread's, or the connection's without one); closed under
  // mutex_ by cancel() only when there is no reader thread.
  int fd_;
  std::uint64_t offset_ = 0;
  mutable Mutex mutex_;
  ConditionVariable wake_;
  std::deque<std::string> frames_ PW_GUARDED_BY(mutex_);
  std::size_t ready_bytes_ PW_GUARDED_BY(mutex_) = 0;
  bool started_ PW_GUARDED_BY(mutex_) = false;
  bool threaded_ PW_GUARDED_BY(mutex_) = false;
  Sending sending_ PW_GUARDED_BY(mutex_) = Sending::read_ahead;
  bool short_ PW_GUARDED_BY(mutex_) = false;
  bool last_read_ PW_GUARDED_BY(mutex_) = false;
  bool cancelled_ PW_GUARDED_BY(mutex_) = false;
  bool waiting_ PW_GUARDED_BY(mutex_) = false;  // the connection waits for `ready`
  std::function<void()> ready_ PW_GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point last_taken_ PW_GUARDED_BY(mutex_) =
      std::chrono::steady_clock::now();
  std::thread thread_;
};

}  // namespace pw::host::net
