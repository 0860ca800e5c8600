// The tokens that the host issues for "remember me": CONFIG/tokens/PROFILE, "user\ntoken\n",
// readable by its owner only. A token is a credential: it never goes anywhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "penwright/base/ini_file.h"

namespace pw::clientlib {

struct StoredToken {
  std::string user;
  std::string token;
};

class TokenStore {
 public:
  explicit TokenStore(std::filesystem::path config_dir) : dir_(std::move(config_dir) / "tokens") {}

  std::optional<StoredToken> load(const std::string& profile) const;
  Expected<void, FileError> save(const std::string& profile, const StoredToken& token) const;
  void remove(const std::string& profile) const;
  // The file of a profile; names that are no plain file name are escaped (%XX).
  std::filesystem::path file(const std::string& profile) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace pw::clientlib
