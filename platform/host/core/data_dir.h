// The host's data directory: its configuration, its database, the modules' option,
// definition and record files, and the folders of its drives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/module_files.h"
#include "penwright/base/expected.h"

namespace pw::host {

struct DataDirError {
  std::string message;
};

// Makes a new data directory for `modules` (each one's option, definition and record files, as
// its table tells), with the host's TLS key and self-signed certificate; refuses one that
// exists and is not empty.
Expected<void, DataDirError> init_data_dir(const std::filesystem::path& dir,
                                           const std::vector<ModuleFiles>& modules);
// The same for the modules installed beside the host that tell the files they keep; an error
// when there is none.
Expected<void, DataDirError> init_data_dir(const std::filesystem::path& dir);

inline std::filesystem::path users_db_path(const std::filesystem::path& dir) {
  return dir / "host.db";
}

// The host's private key (readable by its owner only) and its certificate, in PEM.
inline std::filesystem::path tls_key_path(const std::filesystem::path& dir) {
  return dir / "tls" / "host.key";
}
inline std::filesystem::path tls_certificate_path(const std::filesystem::path& dir) {
  return dir / "tls" / "host.crt";
}

}  // namespace pw::host
