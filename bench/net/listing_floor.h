// The floor under the streamed listing: its steps served by the host and the module in this
// process (no network, no threads, each step made as the client library makes it: the first
// request, then "sa:" and the last entry's reply tag), beside a bare SQLite next-key query
// walking the same rows. Whatever the channel adds, a listing that the module sees one step at
// a time takes at least the first of these.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::netbench {

struct FloorError {
  std::string message;
};

struct FloorOptions {
  std::filesystem::path data_dir;  // prepared by netbench_fill; no host may be serving it
  std::filesystem::path work_dir;  // the raw baseline's database is made here
  int documents = 0;               // in the listing group
  bool brief = false;
};

// ROW and NOTE lines for the run script.
Expected<std::vector<std::string>, FloorError> measure_listing_floor(const FloorOptions& options);

}  // namespace pw::netbench
