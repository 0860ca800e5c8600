#include "penwright/desktop/profile_file.h"

#include <cstdlib>

#include "penwright/base/ini_file.h"

namespace pw::desktop {
namespace {

// An environment folder counts only when it is absolute, as the XDG rules say.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

DesktopError file_error(const FileError& error) {
  return {error.message};
}

}  // namespace

std::filesystem::path GetWindowsDirectory(const std::filesystem::path& configured) {
  if (!configured.empty()) return configured;
  if (auto xdg = absolute_env("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "penwright";
  auto home = absolute_env("HOME");
  return (home.empty() ? std::filesystem::path("/") : home) / ".config" / "penwright";
}

Expected<std::string, DesktopError> IniProfileFile::GetProfileString(std::string_view section,
                                                                     std::string_view key,
                                                                     std::string_view fallback) {
  auto ini = IniFile::load(file_);
  if (!ini) return unexpected(file_error(ini.error()));
  return ini->get(section, key).value_or(std::string(fallback));
}

Expected<void, DesktopError> IniProfileFile::WriteProfileString(std::string_view section,
                                                                std::string_view key,
                                                                std::string_view value) {
  auto ini = IniFile::load(file_);
  if (!ini) return unexpected(file_error(ini.error()));
  if (auto set = ini->set(section, key, value); !set)
    return unexpected(DesktopError{"Cannot write " + file_.string() + ": " + set.error().message});
  if (auto saved = ini->save(file_); !saved) return unexpected(file_error(saved.error()));
  return {};
}

Expected<std::string, DesktopError> IniProfileFile::ReadText() {
  auto ini = IniFile::load(file_);
  if (!ini) return unexpected(file_error(ini.error()));
  return ini->text();
}

}  // namespace pw::desktop
