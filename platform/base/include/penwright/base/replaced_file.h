// Renaming a finished file over a large old one frees the old one's blocks, which can take a
// good part of a second (longer on a disk mounted with online discard). Holding a reference
// to the old file across the rename and dropping it on a thread of its own keeps that off
// the caller, which is the host's one loop or a program waiting for its download.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace pw {

// A reference to what `target` is now (-1 when there is nothing): O_PATH neither reads the
// file nor blocks on a FIFO, and O_NOFOLLOW holds a symbolic link itself, which is what a
// rename replaces.
int hold_replaced_file(const std::filesystem::path& target);
// Drops the reference; the work it may bring runs on a short-lived thread.
void release_replaced_file(int fd);
// Drops it at once (the rename failed: the file is still in use).
void keep_replaced_file(int fd);

// The mode a file replacing `target` takes: the old file's, so that a file made private stays
// so; 0644 when there is no ordinary file there.
mode_t replaced_file_mode(const std::filesystem::path& target);
// Flushes a folder (empty: the current one), so that a rename in it is on the disk.
void sync_folder(const std::filesystem::path& folder);

}  // namespace pw
