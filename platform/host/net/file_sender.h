// The files a session sends to its client, one after another: each as its answer frame (kind
// file, with the size), then its chunks and end frame, which a FileReadAhead reads and the
// connection takes from it. A file is opened only when its turn comes: files queued behind it
// hold no descriptor. All of it is the module thread's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/file_read_ahead.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

class FileSender {
 public:
  struct Turn {
    std::string answer;                   // the answer frame, or a rejection
    std::shared_ptr<FileReadAhead> file;  // its frames; none with a rejection
  };

  FileSender() = default;
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Queues the file for `answer` (whose file_size is set once the file is opened).
  void add(channel::AnswerMessage answer, std::filesystem::path file);
  // The next file's turn, when none is being sent and one waits. A file that cannot be read
  // when its turn comes is answered with a rejection instead, and no longer waits.
  std::optional<Turn> next_turn();
  // The connection took the last frame of `file`: the next may go. false for a file that is
  // no longer being sent (it was cancelled meanwhile).
  bool sent(const FileReadAhead* file);
  bool sending() const { return !transfers_.empty() && transfers_.front().reading != nullptr; }
  // When the connection last took a frame of the file being sent (sending() only).
  std::chrono::steady_clock::time_point last_taken() const {
    return transfers_.front().reading->last_taken();
  }
  // The client gave up on this request's file.
  void cancel(std::uint32_t id);
  bool has(std::uint32_t id) const;
  std::size_t queued() const { return transfers_.size(); }
  void clear();

 private:
  struct Transfer {
    channel::AnswerMessage answer;
    std::filesystem::path file;
    std::shared_ptr<FileReadAhead> reading;
  };
  static std::shared_ptr<FileReadAhead> open(Transfer& transfer);

  std::deque<Transfer> transfers_;
};

}  // namespace pw::host::net
