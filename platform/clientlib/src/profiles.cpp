/*
 * Reads and writes connection profiles as sections of an INI file, and keeps host fingerprints as
 * lines of a text file. Both stores hold only a folder and open their file anew on each call, so a
 * change on disk is seen by the next call. Reading a profile goes through read_profile, which
 * tells a missing profile from a broken one; writing replaces the whole file.
 */
#include "profiles.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace pw::clientlib {
namespace {

// The first word of a known_hosts line. lookup and remember share it, so a change here would leave
// the lines already stored unmatched.
std::string host_key(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

// An empty value leaves the profile's default, as it does for the host and the certificate.
Expected<Profile, FileError> profile_in(const IniFile& ini, const std::string& name,
                                        const std::filesystem::path& file) {
  Profile profile;
  profile.name = name;
  if (auto host = ini.get(name, "host"); host && !host->empty()) profile.host = *host;
  if (auto port = ini.get(name, "port"); port && !port->empty()) {
    auto value = parse_port(*port);
    if (!value)
      return unexpected(
          FileError{"Profile " + name + " in " + file.string() + " has a bad port: " + *port});
    profile.port = *value;
  }
  // Unlike the other keys, an empty user is taken as it stands.
  if (auto user = ini.get(name, "user")) profile.user = *user;
  if (auto cert = ini.get(name, "certificate"); cert && !cert->empty()) profile.certificate = *cert;
  return profile;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: "80x" stops early, "+80" and " 80" do not parse, and 0 and
  // 70000 are out of range.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Gives an error for an unreadable file or a bad port, an empty optional for a missing section,
// and otherwise the profile. ProfileStore::load turns the empty case into defaults.
Expected<std::optional<Profile>, FileError> read_profile(const std::filesystem::path& config_dir,
                                                         const std::string& name) {
  std::filesystem::path file = ProfileStore(config_dir).file();
  auto ini = IniFile::load(file);
  if (!ini) return unexpected(ini.error());
  if (!ini->has_section(name)) return std::optional<Profile>();
  auto profile = profile_in(*ini, name, file);
  if (!profile) return unexpected(profile.error());
  return std::optional<Profile>(std::move(*profile));
}

Expected<Profile, FileError> ProfileStore::load(const std::string& name) const {
  auto read = read_profile(dir_, name);
  if (!read) return unexpected(read.error());
  if (*read) return std::move(**read);
  Profile profile;
  profile.name = name;
  return profile;
}

bool ProfileStore::exists(const std::string& name) const {
  auto ini = IniFile::load(file());
  // The port is not looked at here, so load can still fail for a profile that exists.
  return ini && ini->has_section(name);
}

Expected<void, FileError> ProfileStore::save(const Profile& profile) const {
  // Starts from the file as it is now, so that its other entries are carried over. A set that
  // fails returns before anything is written.
  auto ini = IniFile::load(file());
  if (!ini) return unexpected(ini.error());
  std::vector<std::pair<std::string, std::string>> values{
      {"host", profile.host}, {"port", std::to_string(profile.port)}, {"user", profile.user}};
  if (!profile.certificate.empty())
    values.emplace_back("certificate", profile.certificate.string());
  for (const auto& [key, value] : values)
    if (auto set = ini->set(profile.name, key, value); !set)
      return unexpected(FileError{"Cannot save profile " + profile.name + " in " + file().string() +
                                  ": " + set.error().message});
  return ini->save(file());
}

std::optional<std::string> KnownHosts::lookup(const std::string& host, std::uint16_t port) const {
  std::ifstream in(file());
  std::string key = host_key(host, port);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, fingerprint;
    // Lines with fewer than two words are skipped, words after the second are ignored, and the
    // first match wins. The host is compared exactly, letter case included.
    if (words >> name >> fingerprint && name == key) return fingerprint;
  }
  return std::nullopt;
}

Expected<void, FileError> KnownHosts::remember(const std::string& host, std::uint16_t port,
                                               const std::string& fingerprint) const {
  // Appends without looking for an older line. As lookup returns the first match, a second line
  // for the same host and port would have no effect; check_host_certificate gets here only after
  // lookup found none.
  std::string content;
  {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    content = old.str();
  }
  // A last line without a newline would otherwise run into the new one.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += host_key(host, port) + " " + fingerprint + "\n";
  return write_file_atomically(file(), content, 0644);
}

}  // namespace pw::clientlib
