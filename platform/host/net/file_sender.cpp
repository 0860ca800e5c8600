/*
 * Queues file answers and gives them out one at a time: next_turn() opens the front file and
 * returns its answer frame with its reader, and sent() removes it so that the next can start. A
 * file is opened only at its turn, so waiting transfers hold no descriptor.
 */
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
  transfers_.push_back(Transfer{std::move(answer), std::move(file), nullptr});
}

std::shared_ptr<FileReadAhead> FileSender::open(Transfer& t) {
  int fd = ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    log::warning("cannot send " + t.file.string() +
                 (fd < 0 ? ": " + std::string(std::strerror(errno)) : ""));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // The answer and the reader get the same size; if the file shrinks later, the reader ends with a
  // cancel frame.
  t.answer.file_size = static_cast<std::uint64_t>(status.st_size);
  return std::make_shared<FileReadAhead>(t.answer.id, fd, t.answer.file_size);
}

std::optional<FileSender::Turn> FileSender::next_turn() {
  if (transfers_.empty() || sending()) return std::nullopt;
  Transfer& t = transfers_.front();
  t.reading = open(t);
  if (!t.reading) {
    // Built before pop_front(), which destroys the transfer t refers to.
    channel::AnswerMessage refused = rejection(t.answer.id);
    transfers_.pop_front();
    return Turn{channel::encode(refused), nullptr};
  }
  return Turn{channel::encode(t.answer), t.reading};
}

bool FileSender::sent(const FileReadAhead* file) {
  // After a cancel the front may be another transfer; comparing readers keeps a late report from
  // removing it.
  if (!sending() || transfers_.front().reading.get() != file) return false;
  transfers_.pop_front();
  return true;
}

void FileSender::cancel(std::uint32_t id) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->answer.id != id) continue;
    // The reader is shared with whoever took the turn, so erasing the transfer alone would not
    // stop it.
    if (it->reading) it->reading->cancel();
    transfers_.erase(it);
    return;
  }
}

bool FileSender::has(std::uint32_t id) const {
  return std::any_of(transfers_.begin(), transfers_.end(),
                     [id](const Transfer& t) { return t.answer.id == id; });
}

void FileSender::clear() {
  for (auto& t : transfers_)
    if (t.reading) t.reading->cancel();
  transfers_.clear();
}

}  // namespace pw::host::net
