// Generated catalogues for the benchmarks, each twice: a host data directory whose record
// files hold it, and the baselines' plain SQLite database with the same rows. Built once
// and kept under the build directory, so that a rerun starts at once.
#pragma once

#include <filesystem>
#include <string>

#include "bench_main.h"
#include "penwright/base/expected.h"

namespace pw::bench {

struct CatalogueShape {
  int groups = 0;
  int documents_per_group = 0;
  int documents() const { return groups * documents_per_group; }
};

// The catalogue of the lookups and of the memory figure, and the one of the group listing.
CatalogueShape document_catalogue(const RunOptions& options);
CatalogueShape group_catalogue(const RunOptions& options);

struct Catalogue {
  CatalogueShape shape;
  std::filesystem::path data_dir;  // a host data directory with the catalogue's accounts
  std::filesystem::path raw_db;    // the baselines' database
};

// The cached catalogue of that shape, built first when there is none. Benchmarks that change
// a catalogue work on a copy (copy_catalogue).
Expected<Catalogue, BenchError> cached_catalogue(const CatalogueShape& shape);

// A fresh copy of `catalogue` under the build directory; remove it with remove_copy.
Expected<Catalogue, BenchError> copy_catalogue(const Catalogue& catalogue);
void remove_copy(const Catalogue& copy);

}  // namespace pw::bench
