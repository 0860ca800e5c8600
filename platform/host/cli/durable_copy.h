// Copying files and folders so that the copy is whole and on disk: each file is read from one
// open of its source (a file that the host replaces meanwhile, by a rename, is copied either
// as it was or as it became, never half of each) and flushed, each folder flushed once its
// entries are in it. Modes are kept, and owners too when root copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::host::cli {

struct CopyError {
  std::string message;
};

struct CopyTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> notes;  // what was left out, for a person
};

// Copies the regular file `from` to `to`, which must not exist. A source that is gone by the
// time it is opened is no error: nothing is copied.
Expected<void, CopyError> copy_file_flushed(const std::filesystem::path& from,
                                            const std::filesystem::path& to, CopyTally& tally);

// Copies the folder `from` into the new folder `to`, leaving out what `leave_out` names and
// noting what is neither a file nor a folder (symbolic links among them).
Expected<void, CopyError> copy_tree(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<bool(const std::filesystem::path&)>& leave_out, CopyTally& tally);

// Gives the folder `to` the mode (and owner) of `like`, once its entries are in it (a
// read-only folder could take none), and flushes it.
Expected<void, CopyError> finish_folder_like(const std::filesystem::path& like,
                                             const std::filesystem::path& to);

// Flushes a file or a folder to disk.
Expected<void, CopyError> flush_path(const std::filesystem::path& path);

}  // namespace pw::host::cli
