/*
 * Parses the host's "key = value" text files into settings, and the settings into typed values.
 * read_settings() does the line work for the three readers after it: it cuts a file into trimmed
 * key and value pairs in file order, and each reader then gives the keys their meaning. Numbers go
 * through std::from_chars and must use up the whole text, so that nothing is half accepted. The
 * first error ends the read and comes back as a ConfigError that names the file.
 */
#include "core/config_files.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text.h"

namespace pw::host {
namespace {

// Drops the blanks at both ends, the "\r" of a CRLF line included; a text of blanks alone gives an
// empty string. In "  a b \r" the first other character is at 2 and the last at 4, so 4 - 2 + 1 =
// 3 characters stay: "a b".
std::string trim(const std::string& s) {
  const char* blanks = " \t\r";
  std::size_t start = s.find_first_not_of(blanks);
  if (start == std::string::npos) return {};
  return s.substr(start, s.find_last_not_of(blanks) - start + 1);
}

ConfigError error_at(const std::filesystem::path& path, int line, const std::string& what) {
  return {path.string() + ":" + std::to_string(line) + ": " + what};
}

// The limit a "max ..." setting names, as a number of bytes or things.
struct LimitSetting {
  const char* key;
  // The largest number set_limit() passes on to `set`; SIZE_MAX keeps a value within what a size_t
  // holds.
  std::uint64_t max;
  // A plain function pointer is enough, since the table's lambdas capture nothing.
  void (*set)(HostLimits&, std::uint64_t);
};

const LimitSetting kLimitSettings[] = {
    {"max connections per address", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.connections_per_address = v; }},
    {"max connections before login", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.connections_before_login = v; }},
    {"max password checks per address", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.password_checks_per_address = v; }},
    {"max password checks per account", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.password_checks_per_account = v; }},
    {"max password checks", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.password_checks = v; }},
    {"max sessions per user", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.sessions_per_user = v; }},
    {"max transfers per session", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.transfers_per_session = v; }},
    {"max listings per session", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.listings_per_session = v; }},
    {"max records per user", SIZE_MAX,
     [](HostLimits& l, std::uint64_t v) { l.records_per_user = v; }},
    {"max record bytes per user", UINT64_MAX,
     [](HostLimits& l, std::uint64_t v) { l.record_bytes_per_user = v; }},
    {"max store bytes", UINT64_MAX, [](HostLimits& l, std::uint64_t v) { l.store_bytes = v; }},
};

// Compares the whole key, letter case included. Null tells read_host_config() that the key is no
// limit, and it then refuses the setting as unknown.
const LimitSetting* limit_setting(const std::string& key) {
  for (const auto& setting : kLimitSettings)
    if (key == setting.key) return &setting;
  return nullptr;
}

ConfigResult<void> set_limit(HostLimits& limits, const LimitSetting& setting,
                             const std::string& value, const std::filesystem::path& path) {
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // For an unsigned number from_chars takes no sign and no blank: "-1" fails on `ec`, as does a
  // number past 64 bits, while "8x" stops before the x and fails on `end`. Zero is refused too, so
  // it cannot be written to mean "no limit".
  if (ec != std::errc{} || end != value.data() + value.size() || number == 0 ||
      number > setting.max)
    return unexpected(ConfigError{path.string() + ": \"" + setting.key +
                                  "\" takes a positive whole number, not \"" + value + "\""});
  setting.set(limits, number);
  return {};
}

// A number of bytes from `least` to `most`.
ConfigResult<std::uint64_t> read_bytes(const std::string& key, const std::string& value,
                                       std::uint64_t least, std::uint64_t most,
                                       const std::filesystem::path& path) {
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Both ends of the range are allowed, so a `least` of 0 lets "0" through. The test of `ec` is
  // needed beside the range: an empty value leaves `number` at 0 and `end` at the value's end, and
  // would otherwise pass as 0.
  if (ec != std::errc{} || end != value.data() + value.size() || number < least || number > most)
    return unexpected(ConfigError{path.string() + ": \"" + key + "\" is a number of bytes from " +
                                  std::to_string(least) + " to " + std::to_string(most) +
                                  ", not \"" + value + "\""});
  return number;
}

}  // namespace

ConfigResult<std::vector<Setting>> read_settings(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return unexpected(ConfigError{"cannot read " + path.string()});
  std::vector<Setting> settings;
  std::string line;
  // Blank and comment lines are counted too, so that the number in an error is the line's place in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first "=" divides the line, so a value may hold more of them: "1 = a=b" gives the
    // key "1" and the value "a=b". A "#" further along a line is part of the value.
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) return unexpected(error_at(path, number, "expected key = value"));
    settings.push_back({trim(text.substr(0, eq)), trim(text.substr(eq + 1))});
  }
  return settings;
}

// Settings the file leaves out keep HostConfig's defaults. The others apply in file order: a
// second "modules" line adds to the list, while a repeat of another key replaces the earlier
// value.
ConfigResult<HostConfig> read_host_config(const std::filesystem::path& data_dir) {
  auto path = data_dir / "host.conf";
  auto settings = read_settings(path);
  if (!settings) return unexpected(settings.error());
  HostConfig config;
  for (const auto& s : *settings) {
    if (s.key == "modules") {
      std::istringstream words(s.value);
      for (std::string name; words >> name;) config.modules.push_back(name);
    } else if (s.key.rfind("drive ", 0) == 0 && s.key.size() == 7 &&
               std::isalpha(static_cast<unsigned char>(s.key[6]))) {
      // "drive " takes 6 characters, so the letter is at index 6 of a key of 7. "drive c =
      // drives/C" is kept under 'C' with the folder drives/C below the data directory; an absolute
      // folder is used as written.
      std::filesystem::path folder(s.value);
      if (folder.is_relative()) folder = data_dir / folder;
      config.drives[to_upper_ascii(s.key.substr(6))[0]] = folder;
    } else if (s.key == "audit days") {
      int days = 0;
      auto [end, ec] = std::from_chars(s.value.data(), s.value.data() + s.value.size(), days);
      if (ec != std::errc{} || end != s.value.data() + s.value.size() || days < 1 ||
          days > HostConfig::kMaxAuditDays)
        return unexpected(
            ConfigError{path.string() + ": \"audit days\" is a number of days from 1 to " +
                        std::to_string(HostConfig::kMaxAuditDays) + ", not \"" + s.value + "\""});
      config.audit_days = days;
    } else if (s.key == "record cache bytes") {
      auto bytes = read_bytes(s.key, s.value, RecordFileTuning::kMinCacheBytes,
                              RecordFileTuning::kMaxCacheBytes, path);
      if (!bytes) return unexpected(bytes.error());
      config.record_files.cache_bytes = *bytes;
    } else if (s.key == "record map bytes") {
      auto bytes = read_bytes(s.key, s.value, 0, RecordFileTuning::kMaxMapBytes, path);
      if (!bytes) return unexpected(bytes.error());
      config.record_files.map_bytes = *bytes;
    } else if (const LimitSetting* limit = limit_setting(s.key)) {
      if (auto set = set_limit(config.limits, *limit, s.value, path); !set)
        return unexpected(set.error());
    } else {
      // One unknown key fails the whole read, so that a misspelt setting is reported instead of
      // quietly leaving its default in force.
      return unexpected(ConfigError{path.string() + ": unknown setting \"" + s.key + "\""});
    }
  }
  return config;
}

ConfigResult<std::map<int, std::string>> read_options(const std::filesystem::path& path) {
  auto settings = read_settings(path);
  if (!settings) return unexpected(settings.error());
  std::map<int, std::string> options;
  for (const auto& s : *settings) {
    int number = 0;
    auto [end, ec] = std::from_chars(s.key.data(), s.key.data() + s.key.size(), number);
    if (ec != std::errc{} || end != s.key.data() + s.key.size() || number < 1)
      return unexpected(
          ConfigError{path.string() + ": option numbers are 1, 2, ...: \"" + s.key + "\""});
    // Keys that read as the same number, such as "1" and "01", share one entry, and the later line
    // wins.
    options[number] = s.value;
  }
  return options;
}

ConfigResult<std::string> read_definition_name(const std::filesystem::path& path) {
  auto settings = read_settings(path);
  if (!settings) return unexpected(settings.error());
  // The first "name" line counts, unlike in read_options(), and other keys are passed over.
  for (const auto& s : *settings)
    if (s.key == "name") return s.value;
  return std::string{};
}

std::filesystem::path find_ignoring_case(const std::filesystem::path& folder,
                                         const std::string& name) {
  std::error_code ec;
  if (std::filesystem::exists(folder / name, ec)) return folder / name;
  // With `ec` given, a folder that cannot be opened makes an empty loop and not an exception, and
  // the caller gets `folder / name`, which need not exist. Where several names differ only in
  // case, the directory's own order, which is unspecified, decides between them.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (same_text(entry.path().filename().string(), name)) return entry.path();
  return folder / name;
}

}  // namespace pw::host
