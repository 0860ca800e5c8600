// The host's data directory: its configuration, its database, the modules' option,
// definition and record files, and the folders of its drives.
#pragma once

#include <filesystem>
#include <string>

#include "penwright/base/expected.h"

namespace pw::host {

struct DataDirError {
  std::string message;
};

// Makes a new data directory for the modules this host ships; refuses one that exists and is
// not empty.
Expected<void, DataDirError> init_data_dir(const std::filesystem::path& dir);

inline std::filesystem::path users_db_path(const std::filesystem::path& dir) {
  return dir / "host.db";
}

}  // namespace pw::host
