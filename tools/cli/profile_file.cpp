#include "cli/profile_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

namespace pw::cli {
namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The key=value lines of one section; section and key names compare regardless of case, as
// the library reads them.
std::optional<std::map<std::string, std::string>> read_section(const fs::path& file,
                                                               const std::string& name) {
  std::ifstream in(file);
  std::optional<std::map<std::string, std::string>> found;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trimmed(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      inside = lowered(trimmed(text.substr(1, text.size() - 2))) == lowered(name);
      if (inside && !found) found.emplace();
      continue;
    }
    auto eq = text.find('=');
    if (inside && eq != std::string::npos)
      (*found)[lowered(trimmed(text.substr(0, eq)))] = trimmed(text.substr(eq + 1));
  }
  return found;
}

}  // namespace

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
  auto section = read_section(file, name);
  if (!section) return std::optional<clientlib::Profile>();
  clientlib::Profile profile;
  profile.name = name;
  auto value = [&](const char* key) -> std::string {
    auto it = section->find(key);
    return it == section->end() ? "" : it->second;
  };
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
