// Fills a fresh data directory's record files with the benchmarks' catalogue, directly
// through the host's record files (one transaction each, as fast as SQLite goes), and writes
// the file the fetch benchmark asks for onto drive C.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalogue_records.h"
#include "penwright/base/expected.h"

namespace pw::netbench {

struct FillError {
  std::string message;
};

struct FillOptions {
  std::filesystem::path data_dir;
  int documents = 0;            // in the listing group
  std::uint64_t file_size = 0;  // of the document to fetch
};

Expected<void, FillError> fill_catalogue(const FillOptions& options);

// The listing group's document `number` (from 1), as the catalogue holds it.
bench::DocumentRecord listing_document(int number);

}  // namespace pw::netbench
