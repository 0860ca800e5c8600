// The client's stand-in for WIN.INI: the file win.ini in the client's configuration folder,
// which is what the Windows directory means to the client. Same INI format, same sections and
// values; section and key names compare regardless of letter case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "penwright/base/expected.h"
#include "penwright/desktop/error.h"

namespace pw::desktop {

inline constexpr const char* kProfileFileName = "win.ini";

// The folder that stands for the Windows directory: `configured`, else the user's
// configuration folder (pw::user_config_folder(), where the library keeps its profiles).
std::filesystem::path GetWindowsDirectory(const std::filesystem::path& configured = {});

class ProfileFile {
 public:
  virtual ~ProfileFile() = default;

  // The value of `key` in `section` without the blanks around it (empty for "key="), or
  // `fallback` when the file has no such key. An error only when the file exists but cannot
  // be read.
  virtual Expected<std::string, DesktopError> GetProfileString(std::string_view section,
                                                               std::string_view key,
                                                               std::string_view fallback) = 0;
  // Sets the key (adding it and its section when missing); every other line of the file stays
  // as it was. Refuses a value with a line break.
  virtual Expected<void, DesktopError> WriteProfileString(std::string_view section,
                                                          std::string_view key,
                                                          std::string_view value) = 0;
  // The whole file, as a program that reads it line by line sees it; empty when it is missing.
  virtual Expected<std::string, DesktopError> ReadText() = 0;
};

// The profile file at `file`; written to a temporary file beside it and renamed over it.
class IniProfileFile : public ProfileFile {
 public:
  explicit IniProfileFile(std::filesystem::path file) : file_(std::move(file)) {}

  Expected<std::string, DesktopError> GetProfileString(std::string_view section,
                                                       std::string_view key,
                                                       std::string_view fallback) override;
  Expected<void, DesktopError> WriteProfileString(std::string_view section, std::string_view key,
                                                  std::string_view value) override;
  Expected<std::string, DesktopError> ReadText() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace pw::desktop
