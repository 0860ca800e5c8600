// Connection profiles (CONFIG/profiles.ini, one section per profile: host, port, user,
// certificate) and the known hosts remembered on first use (CONFIG/known_hosts,
// "host:port FINGERPRINT" lines).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "penwright/base/ini_file.h"
#include "penwright/clientlib/library.h"

namespace pw::clientlib {

class ProfileStore {
 public:
  explicit ProfileStore(std::filesystem::path config_dir) : dir_(std::move(config_dir)) {}

  // The named profile; one the file does not hold has the default values under that name.
  Expected<Profile, FileError> load(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Writes host, port and user (and the certificate when it has one); other profiles and
  // other keys of this one stay as they were.
  Expected<void, FileError> save(const Profile& profile) const;
  std::filesystem::path file() const { return dir_ / "profiles.ini"; }

 private:
  std::filesystem::path dir_;
};

class KnownHosts {
 public:
  explicit KnownHosts(std::filesystem::path config_dir) : dir_(std::move(config_dir)) {}

  // The fingerprint remembered for "host:port", if any.
  std::optional<std::string> lookup(const std::string& host, std::uint16_t port) const;
  Expected<void, FileError> remember(const std::string& host, std::uint16_t port,
                                     const std::string& fingerprint) const;
  std::filesystem::path file() const { return dir_ / "known_hosts"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace pw::clientlib
