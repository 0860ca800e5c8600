#include "cli/profile_file.h"

#include <cstdlib>

#include "penwright/base/ini_file.h"

namespace pw::cli {
namespace fs = std::filesystem;

// As the XDG rules say, a relative XDG_CONFIG_HOME does not count.
fs::path config_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "penwright";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "penwright";
}

Expected<std::optional<clientlib::Profile>, CliError> read_profile(const fs::path& config_dir,
                                                                   const std::string& name) {
  fs::path file = config_dir / "profiles.ini";
  auto ini = IniFile::load(file);
  if (!ini) return unexpected(CliError{kFailure, ini.error().message});
  if (!ini->has_section(name)) return std::optional<clientlib::Profile>();
  clientlib::Profile profile;
  profile.name = name;
  auto value = [&](const char* key) { return ini->get(name, key).value_or(""); };
  if (!value("host").empty()) profile.host = value("host");
  if (!value("port").empty()) {
    auto port = parse_port(value("port"));
    if (!port)
      return unexpected(CliError{kFailure, "profile " + name + " in " + file.string() +
                                               " has a bad port: " + value("port")});
    profile.port = *port;
  }
  profile.user = value("user");
  if (!value("certificate").empty()) profile.certificate = value("certificate");
  return std::optional<clientlib::Profile>(profile);
}

Expected<clientlib::Profile, CliError> resolve_profile(const Options& options,
                                                       const fs::path& config_dir) {
  std::string name = options.profile.value_or(clientlib::kDefaultProfile);
  auto stored = read_profile(config_dir, name);
  if (!stored) return unexpected(stored.error());
  // A login is how a profile comes to be: the library saves it once the login worked.
  if (options.profile && !*stored && options.command != "login")
    return unexpected(CliError{
        kFailure, "there is no profile " + name + " in " + (config_dir / "profiles.ini").string()});
  clientlib::Profile profile = stored->value_or(clientlib::Profile{});
  profile.name = name;
  if (options.host) profile.host = *options.host;
  if (options.port) profile.port = *options.port;
  if (options.user) profile.user = *options.user;
  if (options.ca) profile.certificate = fs::absolute(*options.ca);
  return profile;
}

}  // namespace pw::cli
