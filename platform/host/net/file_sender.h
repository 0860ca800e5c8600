// The files a session sends to its client, one after another: each as its answer frame (kind
// file, with the size), chunk frames and an end frame, produced one frame at a time so the
// caller can keep a single chunk in flight behind the connection's backpressure.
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

  // Queues the file for `answer` (whose file_size is set here); false when it cannot be read.
  bool add(channel::AnswerMessage answer, const std::filesystem::path& file);
  // The next frame to write; none when nothing waits. A file that stops short of its size
  // ends with a cancel frame instead of an end frame.
  std::optional<std::string> next_frame();
  // The client gave up on this request's file.
  void cancel(std::uint32_t id);
  bool has(std::uint32_t id) const;
  void clear();

 private:
  struct Transfer {
    channel::AnswerMessage answer;
    int fd = -1;
    std::uint64_t sent = 0;
    bool announced = false;
  };
  static void close(Transfer& transfer);

  std::deque<Transfer> transfers_;
};

}  // namespace pw::host::net
