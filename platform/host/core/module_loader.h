// Loading modules: lib<name>.so from the module folder beside the host's library, the
// initialisation routine _INIT__<NAME>MOD that each exports, and the table of the files it
// keeps, _FILES__<NAME>MOD.
#pragma once

#include <filesystem>
#include <string>

#include "penwright/base/expected.h"
#include "penwright/host_api.h"

namespace pw::host {

struct LoadError {
  std::string message;
};

using InitRoutine = void (*)();

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  ~LoadedLibrary();

  static Expected<LoadedLibrary, LoadError> open(const std::filesystem::path& path);
  Expected<InitRoutine, LoadError> init_routine(const std::string& module_name) const;
  // Null when the module exports no table.
  const pwh_module_files* files_table(const std::string& module_name) const;

 private:
  void* handle_ = nullptr;
};

// "lib" + name + ".so" in the module folder: the folder of the shared library that holds the
// host services (PREFIX/lib/penwright), where both the build tree and an installed tree put
// the modules they were built with.
std::filesystem::path module_folder();
// The shared library that holds the host services (libpwhost.so), which is no module.
std::filesystem::path host_library_path();
std::filesystem::path module_path(const std::string& name);
std::string init_routine_name(const std::string& module_name);
std::string files_table_name(const std::string& module_name);

}  // namespace pw::host
