#include "core/data_dir.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "records/record_file.h"
#include "users/user_store.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

struct RecordFileSpec {
  const char* name;
  std::size_t record_length;
  std::vector<KeyDefinition> keys;
};

// The files of the catalogue module: documents keyed by document id (key 0) and by group id
// and document id (key 1, the one the module uses); groups keyed by group id (key 0).
std::vector<RecordFileSpec> catalogue_files() {
  return {
      {"KORVEX.DAT", 400, {{{{0, 9}}, false}, {{{9, 9}, {0, 9}}, true}}},
      {"KORVEXG.DAT", 16040, {{{{0, 9}}, true}}},
  };
}

const char* kHostConf =
    "# penwright-host configuration\n"
    "# modules: the modules loaded at start, in order (lib<name>.so)\n"
    "modules = korvex\n"
    "# drive X = folder (relative to this directory)\n"
    "drive C = drives/C\n";

const char* kOptions =
    "# Options of the Penwright catalogue module\n"
    "# 1: the all-access key; users holding it pass every group's access check and may change\n"
    "#    the catalogue. Left empty, nobody holds it.\n"
    "1 = SYSOP\n";

const char* kDefinition =
    "# Definition of the Penwright catalogue module\n"
    "name = Penwright\n";

Expected<void, DataDirError> write_text(const fs::path& path, const char* text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return unexpected(DataDirError{"cannot write " + path.string()});
  return {};
}

Expected<void, DataDirError> check_empty(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return unexpected(DataDirError{"cannot create " + dir.string() + ": " + ec.message()});
    return {};
  }
  if (!fs::is_directory(dir, ec))
    return unexpected(DataDirError{dir.string() + " is not a folder"});
  if (!fs::is_empty(dir, ec) || ec)
    return unexpected(
        DataDirError{dir.string() + " is not empty; init makes a new data directory"});
  return {};
}

}  // namespace

Expected<void, DataDirError> init_data_dir(const fs::path& dir) {
  if (auto ok = check_empty(dir); !ok) return ok;
  std::error_code ec;
  fs::create_directories(dir / "drives" / "C", ec);
  if (ec) return unexpected(DataDirError{"cannot create the drive folder: " + ec.message()});
  for (auto [name, text] : {std::pair{"host.conf", kHostConf}, std::pair{"korvex.MCV", kOptions},
                            std::pair{"korvex.MDF", kDefinition}})
    if (auto ok = write_text(dir / name, text); !ok) return ok;
  auto users = UserStore::create(users_db_path(dir));
  if (!users) return unexpected(DataDirError{users.error().message});
  for (auto& spec : catalogue_files()) {
    auto file = RecordFile::create(dir / spec.name, spec.record_length, spec.keys);
    if (!file) return unexpected(DataDirError{file.error().message});
  }
  return {};
}

}  // namespace pw::host
