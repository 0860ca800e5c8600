#include "net/file_read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/thread_bound.h"
#include "penwright/base/log.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {
namespace {

ThreadBound reader_threads{FileReadAhead::kMaxThreads};

}  // namespace

FileReadAhead::FileReadAhead(std::uint32_t id, int fd, std::uint64_t size)
    : id_(id), size_(size), fd_(fd) {}

FileReadAhead::~FileReadAhead() {
  cancel();
  if (thread_.joinable()) thread_.join();
  close_file();
}

void FileReadAhead::start(std::function<void()> ready, Sending sending) {
  MutexLock lock(mutex_);
  if (started_ || cancelled_) return;
  started_ = true;
  sending_ = sending;
  ready_ = std::move(ready);
  if (sending == Sending::sendfile) return;  // the connection sends it straight from the file
  // Without a thread of its own, the connection reads each chunk as it sends it.
  threaded_ = reader_threads.start(thread_, [this] { work(); });
}

std::optional<FileReadAhead::Frame> FileReadAhead::next() {
  MutexLock lock(mutex_);
  if (cancelled_ || !started_) return std::nullopt;
  last_taken_ = std::chrono::steady_clock::now();
  if (sending_ == Sending::sendfile) {
    if (last_read_) return std::nullopt;
    Frame frame = range_frame();
    last_read_ = frame.last;
    return frame;
  }
  if (!threaded_) {
    // Read here, under the lock, so a cancel from the module thread never closes the
    // descriptor in the middle of a read.
    if (last_read_) return std::nullopt;
    Frame frame = read_frame();
    last_read_ = frame.last;
    return frame;
  }
  if (frames_.empty()) {
    waiting_ = !last_read_;
    return std::nullopt;
  }
  Frame frame{std::move(frames_.front()), last_read_ && frames_.size() == 1};
  frames_.pop_front();
  ready_bytes_ -= frame.bytes.size();
  wake_.notify_all();
  return frame;
}

std::optional<long> FileReadAhead::with_descriptor(const std::function<long(int fd)>& send) {
  MutexLock lock(mutex_);
  if (cancelled_ || fd_ < 0) return std::nullopt;
  return send(fd_);
}

void FileReadAhead::stopped_short() {
  MutexLock lock(mutex_);
  short_ = true;
}

std::chrono::steady_clock::time_point FileReadAhead::last_taken() const {
  MutexLock lock(mutex_);
  return last_taken_;
}

bool FileReadAhead::cancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

bool FileReadAhead::threaded() const {
  MutexLock lock(mutex_);
  return threaded_;
}

void FileReadAhead::cancel() {
  MutexLock lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  frames_.clear();
  ready_bytes_ = 0;
  ready_ = nullptr;
  if (!threaded_) close_file();
  wake_.notify_all();
}

void FileReadAhead::work() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!cancelled_ && ready_bytes_ >= kReadAhead) wake_.wait(mutex_);
    if (cancelled_) break;
    lock.unlock();
    Frame frame = read_frame();
    lock.lock();
    if (cancelled_) break;
    ready_bytes_ += frame.bytes.size();
    frames_.push_back(std::move(frame.bytes));
    last_read_ = frame.last;
    if (std::exchange(waiting_, false) && ready_) ready_();
    if (frame.last) break;
  }
  close_file();
  reader_threads.release();
}

// The next chunk from the file, or the frame that ends it; the descriptor is closed with the
// last one.
FileReadAhead::Frame FileReadAhead::read_frame() {
  std::uint64_t left = size_ - offset_;
  if (left == 0) {
    close_file();
    return {channel::encode(channel::End{id_, offset_}), true};
  }
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(left, channel::kChunkSize));
  std::string frame = channel::chunk_frame(id_, room);
  ssize_t n;
  do {
    n = ::pread(fd_, frame.data() + channel::kChunkDataOffset, room, static_cast<off_t>(offset_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return cancel_frame();
  channel::finish_chunk_frame(frame, static_cast<std::size_t>(n));
  offset_ += static_cast<std::uint64_t>(n);
  return {std::move(frame), false};
}

// The head of the next chunk and its range of the file; the range is taken as sent, since
// the connection sends it (or stands in for what the file no longer has) before anything else.
FileReadAhead::Frame FileReadAhead::range_frame() {
  if (short_) return cancel_frame();
  std::uint64_t left = size_ - offset_;
  if (left == 0) {
    close_file();
    return {channel::encode(channel::End{id_, offset_}), true};
  }
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, channel::kChunkSize));
  Frame frame{channel::chunk_frame_head(id_, size), false, offset_, size};
  offset_ += size;
  return frame;
}

// The file shrank or broke while it was sent: the client must not take it as complete.
FileReadAhead::Frame FileReadAhead::cancel_frame() {
  log::warning("a file ended early while it was sent");
  close_file();
  return {channel::encode(channel::Cancel{id_}), true};
}

void FileReadAhead::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pw::host::net
