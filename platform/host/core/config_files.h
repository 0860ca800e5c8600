// The host's text files: "key = value" lines, "#" starts a comment line, blank lines ignored.
//
//   host.conf    modules = NAME ...        (blank-separated module names, in load order)
//                drive C = drives/C        (relative to the data directory)
//                audit days = 365          (how long the audit trail keeps its rows)
//                max transfers per session = 8   (a limit of HostLimits, a positive number)
//                record cache bytes = 16777216   (SQLite's page cache of each record file)
//                record map bytes = 1073741824   (how much of a record file is read mapped)
//   NAME.MCV     1 = SYSOP                 (option number = text)
//   NAME.MDF     name = Penwright          (the module's display name)
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/host_limits.h"
#include "penwright/base/expected.h"
#include "records/record_file.h"

namespace pw::host {

struct ConfigError {
  std::string message;
};

template <class T>
using ConfigResult = Expected<T, ConfigError>;

struct Setting {
  std::string key;
  std::string value;
};

ConfigResult<std::vector<Setting>> read_settings(const std::filesystem::path& path);

struct HostConfig {
  static constexpr int kDefaultAuditDays = 365;
  static constexpr int kMaxAuditDays = 36500;
  std::vector<std::string> modules;
  std::map<char, std::filesystem::path> drives;  // absolute folders
  int audit_days = kDefaultAuditDays;
  HostLimits limits;
  RecordFileTuning record_files;
};

ConfigResult<HostConfig> read_host_config(const std::filesystem::path& data_dir);
// Option number -> text. Missing numbers read as empty texts.
ConfigResult<std::map<int, std::string>> read_options(const std::filesystem::path& path);
// The display name; empty when the file gives none.
ConfigResult<std::string> read_definition_name(const std::filesystem::path& path);

// The entry of `folder` whose name equals `name` ignoring letter case (exact match first);
// `folder / name` when there is none.
std::filesystem::path find_ignoring_case(const std::filesystem::path& folder,
                                         const std::string& name);

}  // namespace pw::host
