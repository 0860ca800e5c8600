// A file received over the network is written under no name at all where the file system
// allows (O_TMPFILE), and named only at its commit, just before it is renamed over its target:
// a program that dies while receiving leaves nothing behind, and no one sees a half-written
// file.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace pw {

// A new file with no name in `folder`, open for writing with `mode` (past the umask, as the
// file it replaces had it); -1 with errno set when there is none to be had. EOPNOTSUPP,
// EISDIR and EINVAL say that the system or the file system has no such files: the caller
// falls back to a named temporary file.
int open_unnamed_file(const std::filesystem::path& folder, mode_t mode);
bool unnamed_files_unsupported(int error);

// Gives the unnamed file open as `fd` the name `path` (which must not exist); false with errno
// set when it cannot.
bool name_unnamed_file(int fd, const std::filesystem::path& path);

}  // namespace pw
