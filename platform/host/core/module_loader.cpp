#include "core/module_loader.h"

#include <dlfcn.h>

#include <utility>

#include "core/text.h"

namespace pw::host {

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
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return unexpected(LoadError{std::string("cannot load module: ") + dlerror()});
  LoadedLibrary library;
  library.handle_ = handle;
  return library;
}

Expected<InitRoutine, LoadError> LoadedLibrary::init_routine(const std::string& module_name) const {
  std::string symbol = init_routine_name(module_name);
  void* routine = dlsym(handle_, symbol.c_str());
  if (!routine)
    return unexpected(LoadError{"module " + module_name + " does not export " + symbol});
  return reinterpret_cast<InitRoutine>(routine);
}

std::filesystem::path module_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || !info.dli_fname)
    return "penwright";
  return std::filesystem::path(info.dli_fname).parent_path();
}

std::filesystem::path module_path(const std::string& name) {
  return module_folder() / ("lib" + name + ".so");
}

std::string init_routine_name(const std::string& module_name) {
  return "_INIT__" + to_upper_ascii(module_name) + "MOD";
}

}  // namespace pw::host
