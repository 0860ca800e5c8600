// The files that the catalogue's document records name: what "penwright-host check" compares
// with the files on the host's drives.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "penwright/base/expected.h"

namespace pw::host::cli {

// The catalogue's document record file, in the data directory.
inline constexpr const char* kDocumentRecordFile = "KORVEX.DAT";

struct DocumentFile {
  std::string group;
  std::string document;
  std::string server_path;  // the DOS-style path, as the record has it
  bool stored = false;      // someone has stored the document's file since it was added
};

// Calls `each` for every document record of the record file at `path`, in key order.
Expected<void, std::string> read_document_files(
    const std::filesystem::path& path, const std::function<void(const DocumentFile&)>& each);

}  // namespace pw::host::cli
