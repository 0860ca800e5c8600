/*
 * Carries the profile calls over to IniFile and turns its errors into DesktopError with the
 * message kept. Nothing but the path is held between calls: each one loads the file again, so it
 * sees what other programs have written since. A write loads the text, changes it in memory and
 * saves it.
 */
#include "penwright/desktop/profile_file.h"

#include "penwright/base/ini_file.h"
#include "penwright/base/user_folders.h"

namespace pw::desktop {
namespace {

DesktopError file_error(const FileError& error) {
  return {error.message};
}

}  // namespace

std::filesystem::path GetWindowsDirectory(const std::filesystem::path& configured) {
  return configured.empty() ? user_config_folder() : configured;
}

Expected<std::string, DesktopError> IniProfileFile::GetProfileString(std::string_view section,
                                                                     std::string_view key,
                                                                     std::string_view fallback) {
  auto ini = IniFile::load(file_);
  if (!ini) return unexpected(file_error(ini.error()));
  // A key that is present with an empty value yields the empty string; the fallback replaces only
  // an absent key.
  return ini->get(section, key).value_or(std::string(fallback));
}

Expected<void, DesktopError> IniProfileFile::WriteProfileString(std::string_view section,
                                                                std::string_view key,
                                                                std::string_view value) {
  auto ini = IniFile::load(file_);
  if (!ini) return unexpected(file_error(ini.error()));
  // Checked before the save, so a refused value leaves the file on disk as it was.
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
