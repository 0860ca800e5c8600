#include "catalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "catalogue_records.h"
#include "core/data_dir.h"
#include "raw_catalogue.h"
#include "records/record_file.h"
#include "records/record_sql.h"
#include "users/user_store.h"

namespace pw::bench {
namespace {

namespace fs = std::filesystem;
using host::RecordFile;

// Bumped whenever the generated rows change, so that an old cache is not mistaken for a new
// one; the record file format is part of the name for the same reason.
constexpr int kGeneratorVersion = 1;

fs::path cache_root() {
  return PW_BENCH_CACHE_DIR;
}

std::string cache_name(const CatalogueShape& shape) {
  return "catalogue-v" + std::to_string(kGeneratorVersion) + "-f" +
         std::to_string(host::record_sql::kFormatVersion) + "-" + std::to_string(shape.groups) +
         "x" + std::to_string(shape.documents_per_group);
}

Catalogue at(const fs::path& dir, const CatalogueShape& shape) {
  return {shape, dir / "host", dir / "raw" / "catalogue.db"};
}

Expected<void, BenchError> add_accounts(const fs::path& data_dir) {
  auto users = host::UserStore::open(host::users_db_path(data_dir));
  if (!users) return unexpected(BenchError{users.error().message});
  for (auto [id, keys] : {std::pair{kSysop, std::vector<std::string>{kAllAccessKey}},
                          std::pair{kReader, std::vector<std::string>{}},
                          std::pair{kOutsider, std::vector<std::string>{}}}) {
    if (auto added = (*users)->add(id, 0, keys, std::nullopt); !added)
      return unexpected(BenchError{added.error().message});
  }
  return {};
}

// Inserts every record through `make(i)` in one transaction, into both the record file and
// the raw database.
template <class Make>
Expected<void, BenchError> fill(const fs::path& record_path, std::size_t record_length,
                                RawCatalogue& raw, int count, Make make) {
  auto file = RecordFile::open(record_path, record_length);
  if (!file) return unexpected(BenchError{file.error().message});
  if (auto begun = raw.begin(); !begun) return begun;
  for (int i = 0; i < count; ++i) {
    auto record = make(i);
    if (auto inserted = (*file)->insert(&record); !inserted)
      return unexpected(BenchError{inserted.error().message});
    if (auto added = raw.add(record); !added) return added;
  }
  if (auto done = (*file)->commit(); !done) return unexpected(BenchError{done.error().message});
  return raw.commit();
}

Expected<void, BenchError> build(const Catalogue& c) {
  if (auto made = host::init_data_dir(c.data_dir); !made)
    return unexpected(BenchError{made.error().message});
  if (auto added = add_accounts(c.data_dir); !added) return added;
  std::error_code ec;
  fs::create_directories(c.raw_db.parent_path(), ec);
  if (ec) return unexpected(BenchError{"cannot create " + c.raw_db.parent_path().string()});
  auto raw = RawCatalogue::create(c.raw_db);
  if (!raw) return unexpected(raw.error());
  const int per_group = c.shape.documents_per_group;
  auto groups = fill(c.data_dir / kGroupFile, sizeof(GroupRecord), **raw, c.shape.groups,
                     [](int g) { return make_group(g); });
  if (!groups) return groups;
  return fill(
      c.data_dir / kDocumentFile, sizeof(DocumentRecord), **raw, c.shape.documents(),
      [per_group](int i) { return make_document(i / per_group, i % per_group, per_group); });
}

// Flushed to disk before anything is timed: otherwise the first durable commits after the
// copy would also wait for the copy's own dirty pages, which the file system may write out
// with them.
Expected<void, BenchError> flush_tree(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!flushed) return unexpected(BenchError{"cannot flush " + entry.path().string()});
  }
  if (ec) return unexpected(BenchError{"cannot list " + dir.string() + ": " + ec.message()});
  return {};
}

// Every file of a catalogue, the record files' WAL included.
Expected<void, BenchError> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) return unexpected(BenchError{"cannot copy " + from.string() + ": " + ec.message()});
  return flush_tree(to);
}

}  // namespace

CatalogueShape document_catalogue(const RunOptions& options) {
  return options.brief ? CatalogueShape{100, 100} : CatalogueShape{1000, 100};
}

CatalogueShape group_catalogue(const RunOptions& options) {
  return options.brief ? CatalogueShape{1000, 0} : CatalogueShape{10000, 0};
}

// Built in a folder of its own and renamed into place when complete, so that an interrupted
// build is never taken for a cached one.
Expected<Catalogue, BenchError> cached_catalogue(const CatalogueShape& shape) {
  fs::path dir = cache_root() / cache_name(shape);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return at(dir, shape);
  fs::path building = dir;
  building += ".building-" + std::to_string(::getpid());
  fs::remove_all(building, ec);
  fs::create_directories(building, ec);
  if (ec) return unexpected(BenchError{"cannot create " + building.string() + ": " + ec.message()});
  if (auto built = build(at(building, shape)); !built) {
    fs::remove_all(building, ec);
    return unexpected(built.error());
  }
  fs::rename(building, dir, ec);
  if (ec && !fs::is_directory(dir)) return unexpected(BenchError{"cannot keep " + dir.string()});
  fs::remove_all(building, ec);  // another run got there first
  return at(dir, shape);
}

Expected<Catalogue, BenchError> copy_catalogue(const Catalogue& catalogue) {
  fs::path dir = cache_root() / ("copy-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  Catalogue copy = at(dir, catalogue.shape);
  auto copied = copy_tree(catalogue.data_dir, copy.data_dir);
  if (copied) copied = copy_tree(catalogue.raw_db.parent_path(), copy.raw_db.parent_path());
  if (!copied) {
    remove_copy(copy);
    return unexpected(copied.error());
  }
  return copy;
}

void remove_copy(const Catalogue& copy) {
  std::error_code ec;
  fs::remove_all(copy.data_dir.parent_path(), ec);
}

}  // namespace pw::bench
