#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "penwright/base/replaced_file.h"
#include "penwright/base/write_back.h"

namespace pw::clientlib {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Expected<std::unique_ptr<FileDownload>, TransferError> FileDownload::open(
    const std::filesystem::path& target, std::uint64_t size) {
  if (target.empty() || !target.has_filename())
    return unexpected(TransferError{"No local file to write \"" + target.string() + "\""});
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec))
    return unexpected(TransferError{"Cannot write " + target.string() + ": it is a folder"});
  std::filesystem::path folder = target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return unexpected(
        TransferError{"Cannot write " + target.string() + ": " + std::strerror(errno)});
  ::fchmod(fd, replaced_file_mode(target));
  return std::unique_ptr<FileDownload>(new FileDownload(target, std::move(temp), fd, size));
}

FileDownload::~FileDownload() {
  discard();
}

TransferError FileDownload::failure(const std::string& what) const {
  return {what + " " + target_.string() + ": " + std::strerror(errno)};
}

Expected<void, TransferError> FileDownload::write(std::string_view data) {
  if (fd_ < 0) return unexpected(TransferError{"The transfer of " + target_.string() + " ended"});
  if (data.size() > size_ - received_)
    return unexpected(
        TransferError{"The host sent more of " + target_.string() + " than it announced"});
  if (!write_all(fd_, data)) return unexpected(failure("Cannot write"));
  received_ += data.size();
  if (!write_back_.after(fd_, received_)) return unexpected(failure("Cannot write"));
  return {};
}

Expected<void, TransferError> FileDownload::finish(std::uint64_t total) {
  if (fd_ < 0) return unexpected(TransferError{"The transfer of " + target_.string() + " ended"});
  if (total != size_ || received_ != size_)
    return unexpected(TransferError{"The host sent " + std::to_string(received_) + " of " +
                                    std::to_string(size_) + " bytes of " + target_.string()});
  if (::fsync(fd_) != 0) return unexpected(failure("Cannot write"));
  int fd = fd_;
  fd_ = -1;
  int replaced = hold_replaced_file(target_);
  if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    TransferError error = failure("Cannot write");
    keep_replaced_file(replaced);
    ::unlink(temp_.c_str());
    temp_.clear();
    return unexpected(error);
  }
  release_replaced_file(replaced);
  temp_.clear();
  sync_folder(target_.parent_path());
  return {};
}

void FileDownload::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace pw::clientlib
