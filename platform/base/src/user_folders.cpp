/*
 * Works out each folder from its XDG variable, or else from a path below the home folder, without
 * creating it or looking at the disk.
 */
#include "penwright/base/user_folders.h"

#include <cstdlib>

namespace pw {
namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  // A relative value counts as unset, just like an empty one.
  return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path user_folder(const char* xdg, const char* below_home) {
  std::filesystem::path base = absolute_env(xdg);
  if (base.empty()) {
    std::filesystem::path home = absolute_env("HOME");
    // With neither variable usable, the settings folder becomes "/.config/penwright".
    base = (home.empty() ? std::filesystem::path("/") : home) / below_home;
  }
  return base / "penwright";
}

}  // namespace

std::filesystem::path user_config_folder() {
  return user_folder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path user_data_folder() {
  return user_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace pw
