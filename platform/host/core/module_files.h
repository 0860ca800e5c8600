// What a module keeps in a data directory, as the table it exports tells (pwh_module_files in
// host_api.h): read from the module's library without initialising it, checked, and copied.
// "penwright-host init" makes a data directory's files from it, "check" reads the records that
// name files on the drives by it; serving needs it not (record files keep their own layouts).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/module_loader.h"
#include "records/record_file.h"

namespace pw::host {

struct RecordFileLayout {
  std::string name;
  std::size_t record_length = 0;
  std::vector<KeyDefinition> keys;
};

// A record file's records that each name a file on the drives.
struct NamedFiles {
  std::string record_file;
  std::string record_kind;  // "document"
  int key_number = 0;       // walked in its order; its parts' texts name a record
  KeyPart path;             // the DOS-style path of the file
  KeyPart stored_by;        // not empty once the file has been stored
};

struct ModuleFiles {
  std::string module;
  std::vector<RecordFileLayout> record_files;
  std::string option_file, option_text;          // no file when the name is empty
  std::string definition_file, definition_text;  // likewise
  std::vector<NamedFiles> named_files;
};

// The files of module `name` (lib<name>.so in the module folder); an error when it cannot be
// loaded, exports no table or describes its files wrongly.
Expected<ModuleFiles, LoadError> read_module_files(const std::string& name);
// Those of every module in the module folder that exports a table, by module name.
Expected<std::vector<ModuleFiles>, LoadError> installed_module_files();

}  // namespace pw::host
