// Moving a document's file: get fetches it into a local file, store sends a local file.
#pragma once

#include <filesystem>
#include <string>

#include "cli/outcome.h"

namespace pw::cli {

struct Transfer {
  std::string group;
  std::string document;
  std::filesystem::path local;
  bool show_progress = false;  // a bar on standard error
};

// LOCAL is replaced only once the whole file has arrived; a rejected or cancelled fetch
// leaves it as it was.
Outcome run_get(clientlib::ClientLibrary& library, const Transfer& transfer);
Outcome run_store(clientlib::ClientLibrary& library, const Transfer& transfer);

}  // namespace pw::cli
