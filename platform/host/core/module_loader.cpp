/*
 * Wraps a dlopen handle in an object that owns it and closes it once, and works out the paths and
 * symbol names by which modules are found. The module folder is taken from where the host's own
 * library was loaded, so no setting names it.
 */
#include "core/module_loader.h"

#include <dlfcn.h>

#include <utility>

#include "core/text.h"

namespace pw::host {

// The source is left with a null handle, which its destructor passes over.
LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

Expected<LoadedLibrary, LoadError> LoadedLibrary::open(const std::filesystem::path& path) {
  // RTLD_NOW makes a library with unresolved functions fail here instead of in a later call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded after it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return unexpected(LoadError{std::string("cannot load module: ") + dlerror()});
  LoadedLibrary library;
  library.handle_ = handle;
  return library;
}

Expected<InitRoutine, LoadError> LoadedLibrary::init_routine(const std::string& module_name) const {
  std::string symbol = init_routine_name(module_name);
  // The address holds only while this library stays open.
  void* routine = dlsym(handle_, symbol.c_str());
  if (!routine)
    return unexpected(LoadError{"module " + module_name + " does not export " + symbol});
  return reinterpret_cast<InitRoutine>(routine);
}

const pwh_module_files* LoadedLibrary::files_table(const std::string& module_name) const {
  return static_cast<const pwh_module_files*>(
      dlsym(handle_, files_table_name(module_name).c_str()));
}

std::filesystem::path host_library_path() {
  // Any address within the library would do to find its file; this function's own is at hand. If
  // the lookup fails, the relative path makes the module folder "penwright".
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&host_library_path), &info) == 0 || !info.dli_fname)
    return "penwright/libpwhost.so";
  return info.dli_fname;
}

std::filesystem::path module_folder() {
  return host_library_path().parent_path();
}

std::filesystem::path module_path(const std::string& name) {
  return module_folder() / ("lib" + name + ".so");
}

std::string init_routine_name(const std::string& module_name) {
  return "_INIT__" + to_upper_ascii(module_name) + "MOD";
}

std::string files_table_name(const std::string& module_name) {
  return "_FILES__" + to_upper_ascii(module_name) + "MOD";
}

}  // namespace pw::host
