// The files a session sends to its client, one after another: each as its answer frame (kind
// file, with the size), chunk frames and an end frame, produced one frame at a time so the
// caller can keep a single chunk in flight behind the connection's backpressure. A file is
// opened only when its turn comes: files queued behind it hold no descriptor.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "penwright/channel/messages.h"

namespace pw::host::net {

class FileSender {
 public:
  FileSender() = default;
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Queues the file for `answer` (whose file_size is set once the file is opened).
  void add(channel::AnswerMessage answer, std::filesystem::path file);
  // The next frame to write; none when nothing waits. A file that cannot be read when its
  // turn comes is answered with a rejection instead; one that stops short of its size ends
  // with a cancel frame instead of an end frame.
  std::optional<std::string> next_frame();
  // The client gave up on this request's file.
  void cancel(std::uint32_t id);
  bool has(std::uint32_t id) const;
  std::size_t queued() const { return transfers_.size(); }
  void clear();

 private:
  struct Transfer {
    channel::AnswerMessage answer;
    std::filesystem::path file;
    int fd = -1;
    std::uint64_t sent = 0;
    bool announced = false;
  };
  static bool open(Transfer& transfer);
  static void close(Transfer& transfer);

  std::deque<Transfer> transfers_;
};

}  // namespace pw::host::net
