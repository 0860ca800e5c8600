/*
 * Receives a file of announced size into a locked temporary file beside its target and swaps it in
 * by rename. open() clears out leftovers, then prefers a file without a name and falls back to a
 * named one where those are unsupported. write() appends and counts; finish() checks the count,
 * flushes, names the file if it has no name yet and renames it. Once fd_ is negative the transfer
 * is over, and write() and finish() refuse.
 */
#include "download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "penwright/base/replaced_file.h"
#include "penwright/base/unnamed_file.h"
#include "penwright/base/write_back.h"

namespace pw::clientlib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part-";
constexpr std::size_t kPartRandom = 6;  // mkostemp's XXXXXX

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // The kernel may take only part of the data, so the loop goes on with the rest. A result of 0
    // counts as failure, or the loop could spin forever.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A bare name such as "a.bin" has an empty parent path, which cannot be opened as a folder; "."
// stands in for it.
fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// ".NAME.part-XXXXXX" beside the target, with the X's for mkostemp to fill.
std::string part_pattern(const fs::path& target) {
  return (target.parent_path() / ("." + target.filename().string() + std::string(kPartSuffix) +
                                  std::string(kPartRandom, 'X')))
      .string();
}

bool is_part_file_of(const std::string& name, const std::string& target_name) {
  std::string start = "." + target_name + std::string(kPartSuffix);
  // The exact length matters as well as the start: for target "a" the start ".a.part-" has 8
  // characters, so only names of 14 match.
  return name.size() == start.size() + kPartRandom && name.compare(0, start.size(), start) == 0;
}

}  // namespace

void remove_stale_part_files(const fs::path& target) {
  std::error_code ec;
  std::string target_name = target.filename().string();
  for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_part_file_of(it->path().filename().string(), target_name)) continue;
    // O_NONBLOCK keeps a FIFO with a matching name from blocking the open, and O_NOFOLLOW makes a
    // symbolic link fail here.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A fetch under way holds its part file locked; one that is free was left behind.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

Expected<std::unique_ptr<FileDownload>, TransferError> FileDownload::open(
    const std::filesystem::path& target, std::uint64_t size) {
  if (target.empty() || !target.has_filename())
    return unexpected(TransferError{"No local file to write \"" + target.string() + "\""});
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec))
    return unexpected(TransferError{"Cannot write " + target.string() + ": it is a folder"});
  remove_stale_part_files(target);
  mode_t mode = replaced_file_mode(target);
  std::string temp;
  int fd = open_unnamed_file(folder_of(target), mode);
  if (fd < 0 && unnamed_files_unsupported(errno)) {
    temp = part_pattern(target);
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // mkostemp creates the file with mode 0600, so the wanted mode is set afterwards.
    if (fd >= 0) ::fchmod(fd, mode);
  }
  if (fd < 0)
    return unexpected(
        TransferError{"Cannot write " + target.string() + ": " + std::strerror(errno)});
  // Held until the rename, also once the file has a name: no other fetch takes it for stale.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return std::unique_ptr<FileDownload>(new FileDownload(target, std::move(temp), fd, size));
}

FileDownload::~FileDownload() {
  discard();
}

// Reads errno, so call it straight after the call that failed.
TransferError FileDownload::failure(const std::string& what) const {
  return {what + " " + target_.string() + ": " + std::strerror(errno)};
}

Expected<void, TransferError> FileDownload::write(std::string_view data) {
  if (fd_ < 0) return unexpected(TransferError{"The transfer of " + target_.string() + " ended"});
  // received_ never exceeds size_, so the subtraction cannot wrap. With size 10 and 7 received, 4
  // more bytes are refused before any is written.
  if (data.size() > size_ - received_)
    return unexpected(
        TransferError{"The host sent more of " + target_.string() + " than it announced"});
  if (!write_all(fd_, data)) return unexpected(failure("Cannot write"));
  received_ += data.size();
  if (!write_back_.after(fd_, received_)) return unexpected(failure("Cannot write"));
  return {};
}

// An unnamed file gets its name only now, for the rename that follows at once.
Expected<void, TransferError> FileDownload::name_temporary_file() {
  if (!temp_.empty()) return {};
  static std::mt19937_64 random{std::random_device{}()};
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = part_pattern(target_);
    // The six X's are the last characters of the pattern; each is replaced by a random letter or
    // digit.
    for (std::size_t i = name.size() - kPartRandom; i < name.size(); ++i)
      name[i] = kLetters[random() % (sizeof kLetters - 1)];
    if (name_unnamed_file(fd_, name)) {
      temp_ = std::move(name);
      return {};
    }
    // Only a name already taken is worth another try, up to eight in all.
    if (errno != EEXIST) break;
  }
  return unexpected(failure("Cannot write"));
}

Expected<void, TransferError> FileDownload::finish(std::uint64_t total) {
  if (fd_ < 0) return unexpected(TransferError{"The transfer of " + target_.string() + " ended"});
  if (total != size_ || received_ != size_)
    return unexpected(TransferError{"The host sent " + std::to_string(received_) + " of " +
                                    std::to_string(size_) + " bytes of " + target_.string()});
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd_) != 0) return unexpected(failure("Cannot write"));
  if (auto named = name_temporary_file(); !named) return named;
  int replaced = hold_replaced_file(target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    // The error is built first because the cleanup below may change errno.
    TransferError error = failure("Cannot write");
    keep_replaced_file(replaced);
    discard();
    return unexpected(error);
  }
  release_replaced_file(replaced);
  temp_.clear();
  ::close(std::exchange(fd_, -1));  // the lock goes only now: the name was ours to the end
  sync_folder(target_.parent_path());
  return {};
}

void FileDownload::discard() {
  // Clearing temp_ and fd_ makes a second call harmless, so the destructor does nothing after
  // finish() has succeeded.
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace pw::clientlib
