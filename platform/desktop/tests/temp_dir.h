// A fresh folder for one test, removed afterwards, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

#include "penwright/testing/temp_dir.h"

namespace pw::desktop::testing {

using pw::testing::read_file;
using pw::testing::ScopedEnv;
using pw::testing::TempDir;

// The desktop's files are the user's own: written readable by their owner only, unless
// `perms` says otherwise.
inline void write_file(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write) {
  pw::testing::write_file(path, text);
  std::filesystem::permissions(path, perms);
}

}  // namespace pw::desktop::testing
