#include "net/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/wire_answer.h"
#include "penwright/base/log.h"

namespace pw::host::net {

FileSender::~FileSender() {
  clear();
}

void FileSender::add(channel::AnswerMessage answer, std::filesystem::path file) {
  answer.kind = channel::AnswerMessage::Kind::file;
  transfers_.push_back(Transfer{std::move(answer), std::move(file), -1, 0, false});
}

bool FileSender::open(Transfer& t) {
  int fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    log::warning("cannot send " + t.file.string() +
                 (fd < 0 ? ": " + std::string(std::strerror(errno)) : ""));
    if (fd >= 0) ::close(fd);
    return false;
  }
  t.fd = fd;
  t.answer.file_size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

std::optional<std::string> FileSender::next_frame() {
  if (transfers_.empty()) return std::nullopt;
  Transfer& t = transfers_.front();
  if (!t.announced) {
    if (!open(t)) {
      channel::AnswerMessage refused = rejection(t.answer.id);
      transfers_.pop_front();
      return channel::encode(refused);
    }
    t.announced = true;
    return channel::encode(t.answer);
  }
  std::uint32_t id = t.answer.id;
  std::uint64_t left = t.answer.file_size - t.sent;
  if (left == 0) {
    std::uint64_t total = t.sent;
    close(t);
    transfers_.pop_front();
    return channel::encode(channel::End{id, total});
  }
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(left, channel::kChunkSize));
  std::string frame = channel::chunk_frame(id, room);
  ssize_t n;
  do {
    n = ::pread(t.fd, frame.data() + channel::kChunkDataOffset, room, static_cast<off_t>(t.sent));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The file shrank or broke while it was sent: the client must not take it as complete.
    log::warning("a file ended early while it was sent");
    close(t);
    transfers_.pop_front();
    return channel::encode(channel::Cancel{id});
  }
  channel::finish_chunk_frame(frame, static_cast<std::size_t>(n));
  t.sent += static_cast<std::uint64_t>(n);
  return frame;
}

void FileSender::cancel(std::uint32_t id) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->answer.id != id) continue;
    close(*it);
    transfers_.erase(it);
    return;
  }
}

bool FileSender::has(std::uint32_t id) const {
  return std::any_of(transfers_.begin(), transfers_.end(),
                     [id](const Transfer& t) { return t.answer.id == id; });
}

void FileSender::clear() {
  for (auto& t : transfers_) close(t);
  transfers_.clear();
}

void FileSender::close(Transfer& transfer) {
  if (transfer.fd >= 0) ::close(transfer.fd);
  transfer.fd = -1;
}

}  // namespace pw::host::net
