/*
 * Copies files and folder trees with plain system calls and flushes each copy before reporting
 * success. copy_tree makes the target folder, copies the entries, going into subfolders by calling
 * itself, and closes with finish_folder_like, so a folder gets its final mode and its flush only
 * after its contents. File data goes through copy_file_range where the kernel can do that and
 * through a read and write loop otherwise. The tally is shared by the whole walk and counts a file
 * only once it is flushed and closed. The first error ends the walk and leaves in place what was
 * copied until then.
 */
#include "cli/durable_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pw::host::cli {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called right after the failed call, before anything else can change
// it.
CopyError os_error(const std::string& what, const fs::path& path) {
  return {what + " " + path.string() + ": " + std::strerror(errno)};
}

// Owns one file descriptor and closes it on every way out; a negative one, from a failed open, is
// held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up, so that the destructor does not close it a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Root's copies belong to whoever owned the original, so that a restored folder is the
// service's again.
void keep_owner(int fd, const struct stat& like) {
  if (::geteuid() == 0 && ::fchown(fd, like.st_uid, like.st_gid) != 0) {
    // The copy stays root's: no worse than a copy made without root.
  }
}

// Copies from the current positions of both descriptors to the end of `in`, adding to `bytes`
// rather than setting it, so it can take over a copy already begun.
bool copy_with_read(int in, int out, std::uint64_t& bytes) {
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), 1 << 20);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      // A write may take fewer bytes than asked; the loop goes on with the rest of the buffer.
      ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
    bytes += static_cast<std::uint64_t>(got);
  }
}

// `bytes` must start at 0 with `out` empty: it then equals the write position, which the fallback
// checks before it carries on from there.
bool copy_contents(int in, int out, std::uint64_t& bytes) {
  for (;;) {
    // Null offsets make the kernel move both file positions, so a later read and write continue at
    // the right place. Each call asks for at most 1 GiB; a larger file takes several rounds.
    ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (moved > 0) {
      bytes += static_cast<std::uint64_t>(moved);
      continue;
    }
    if (moved == 0) return true;
    if (errno == EINTR) continue;
    // Not between these two files (another file system, an old kernel): copied by hand, from
    // where copy_file_range left off.
    if ((errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) &&
        ::lseek(out, 0, SEEK_CUR) == static_cast<off_t>(bytes))
      return copy_with_read(in, out, bytes);
    return false;
  }
}

}  // namespace

Expected<void, CopyError> copy_file_flushed(const fs::path& from, const fs::path& to,
                                            CopyTally& tally) {
  // O_NOFOLLOW makes the open fail if the path's last part is a symbolic link, even one put there
  // after the folder was listed.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return {};
    return unexpected(os_error("cannot read", from));
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and mode belong to the very file that is
  // copied.
  if (::fstat(in.get(), &st) != 0) return unexpected(os_error("cannot read", from));
  if (!S_ISREG(st.st_mode)) return unexpected(CopyError{from.string() + " is no longer a file"});
  // O_EXCL turns an existing target into an error instead of overwriting it.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return unexpected(os_error("cannot create", to));
  ::fchmod(out.get(), st.st_mode & 07777);  // past the umask
  keep_owner(out.get(), st);
  std::uint64_t bytes = 0;
  if (!copy_contents(in.get(), out.get(), bytes)) return unexpected(os_error("cannot copy", from));
  if (::fsync(out.get()) != 0) return unexpected(os_error("cannot flush", to));
  // Closed by hand because a destructor could not report an error from close.
  if (::close(out.release()) != 0) return unexpected(os_error("cannot write", to));
  ++tally.files;
  tally.bytes += bytes;
  return {};
}

Expected<void, CopyError> finish_folder_like(const fs::path& like, const fs::path& to) {
  struct stat st {};
  if (::stat(like.c_str(), &st) != 0) return unexpected(os_error("cannot read", like));
  Fd folder(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return unexpected(os_error("cannot open", to));
  keep_owner(folder.get(), st);
  // The folder is already open, so the flush below still works if the new mode denies reading it.
  if (::fchmod(folder.get(), st.st_mode & 07777) != 0)
    return unexpected(os_error("cannot set the mode of", to));
  if (::fsync(folder.get()) != 0) return unexpected(os_error("cannot flush", to));
  return {};
}

Expected<void, CopyError> flush_path(const fs::path& path) {
  // Opening for reading is enough for fsync, and it is the one way that also works for folders.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return unexpected(os_error("cannot flush", path));
  return {};
}

Expected<void, CopyError> copy_tree(const fs::path& from, const fs::path& to,
                                    const std::function<bool(const fs::path&)>& leave_out,
                                    CopyTally& tally) {
  // Fails if the folder exists. Mode 0700 lets the owner add entries whatever the source's mode
  // is; finish_folder_like sets the real one.
  if (::mkdir(to.c_str(), 0700) != 0) return unexpected(os_error("cannot create", to));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const fs::path& source = entry.path();
    // Asked before the type is looked at, so leaving out a folder leaves out everything below it.
    if (leave_out(source)) continue;
    fs::path target = to / source.filename();
    std::error_code type_ec;
    // The link's own status, not its target's: a link to a folder is noted below and never walked
    // into.
    auto status = entry.symlink_status(type_ec);
    if (type_ec) {
      if (type_ec == std::errc::no_such_file_or_directory) continue;  // gone meanwhile
      return unexpected(CopyError{"cannot read " + source.string() + ": " + type_ec.message()});
    }
    if (fs::is_directory(status)) {
      if (auto copied = copy_tree(source, target, leave_out, tally); !copied) return copied;
    } else if (fs::is_regular_file(status)) {
      if (auto copied = copy_file_flushed(source, target, tally); !copied) return copied;
    } else {
      tally.notes.push_back("not copied, as it is no file or folder: " + source.string());
    }
  }
  // A source folder that could not be opened passes through the loop without entries and is
  // reported here, not taken for an empty one.
  if (ec) return unexpected(CopyError{"cannot list " + from.string() + ": " + ec.message()});
  return finish_folder_like(from, to);
}

}  // namespace pw::host::cli
