/*
 * Keeps one login per profile as two lines of text, the user and then the token. Loading, saving
 * and removing take their path from the same escaping of the profile's name, so they agree on the
 * file. A file that lacks either line, or has an empty one, counts as no token.
 */
#include "token_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace pw::clientlib {
namespace {

bool plain_char(char c, bool first) {
  bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || c == '_' || c == '-' || (c == '.' && !first);
}

}  // namespace

std::filesystem::path TokenStore::file(const std::string& profile) const {
  std::string name;
  for (char c : profile) {
    // name is empty only at the first character, so a leading dot is escaped: ".." becomes "%2E."
    // and "a/b" becomes "a%2Fb".
    if (plain_char(c, name.empty())) {
      name += c;
    } else {
      char hex[4];
      // The cast keeps a negative char from widening to more than the two digits that hex has room
      // for.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  // An escape has two digits after its percent sign, so a lone "%" collides with no other profile.
  return dir_ / (name.empty() ? std::string("%") : name);
}

std::optional<StoredToken> TokenStore::load(const std::string& profile) const {
  std::ifstream in(file(profile), std::ios::binary);
  StoredToken stored;
  if (!std::getline(in, stored.user) || !std::getline(in, stored.token)) return std::nullopt;
  if (stored.user.empty() || stored.token.empty()) return std::nullopt;
  return stored;
}

Expected<void, FileError> TokenStore::save(const std::string& profile,
                                           const StoredToken& token) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  ::chmod(dir_.c_str(), 0700);
  return write_file_atomically(file(profile), token.user + "\n" + token.token + "\n", 0600);
}

void TokenStore::remove(const std::string& profile) const {
  std::error_code ec;
  std::filesystem::remove(file(profile), ec);
}

}  // namespace pw::clientlib
