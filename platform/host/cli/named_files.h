// The files that a module's records name on the host's drives (as its table of files tells):
// what "penwright-host check" compares with the files there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/module_files.h"
#include "penwright/base/expected.h"

namespace pw::host::cli {

struct NamedFile {
  std::string record;       // the record's kind and its key's texts: "document G1 D1"
  std::string server_path;  // the DOS-style path, as the record has it
  bool stored = false;      // someone has stored the file since the record was made
};

// Calls `each` for every record of the record file at `path`, in the order of the key that
// `named` walks.
Expected<void, std::string> read_named_files(const std::filesystem::path& path,
                                             const RecordFileLayout& layout,
                                             const NamedFiles& named,
                                             const std::function<void(const NamedFile&)>& each);

}  // namespace pw::host::cli
