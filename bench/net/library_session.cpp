/*
 * Sets up a client library for a benchmark login and reads back the token such a login leaves on
 * disk. The settings and the callback name are in place before connecting, and the prompts answer
 * without a person.
 */
#include "library_session.h"

#include <fstream>

#include "catalogue_names.h"

namespace pw::netbench {

BenchResult<std::unique_ptr<clientlib::ClientLibrary>> connect_library(const LibraryLogin& login) {
  clientlib::Settings settings;
  settings.config_dir = login.config_dir;
  settings.home_dir = login.home_dir;
  settings.timeout = login.timeout;
  settings.client_name = "penwright-netbench";
  auto library = clientlib::make_library(settings);
  library->regapp("KORVEX", kBenchCallback);
  library->set_trust_prompt([](const clientlib::Profile&, const std::string&) { return true; });
  // Asked once: a refused password is not worth a second try.
  auto asked = std::make_shared<bool>(false);
  // The flag is shared, so copies of this callback count as one: the first call finds false and
  // answers, any later call finds true and returns no answer.
  library->set_login_prompt([login, asked](const clientlib::LoginQuestion&) {
    std::optional<clientlib::LoginAnswer> answer;
    if (std::exchange(*asked, true)) return answer;
    answer = clientlib::LoginAnswer{"127.0.0.1", login.port, kUser, login.password, login.remember};
    return answer;
  });
  clientlib::Profile profile;
  profile.port = login.port;
  profile.user = kUser;
  if (!library->connect_to(profile))
    return unexpected(BenchError{"the library cannot connect: " + library->last_error()});
  return library;
}

BenchResult<StoredToken> stored_token(const std::filesystem::path& config_dir) {
  auto file = config_dir / "tokens" / clientlib::kDefaultProfile;
  std::ifstream in(file);
  StoredToken stored;
  // The first line is the user and the second the token; a missing file fails the first read, so
  // it gives the same error as an empty token.
  if (!std::getline(in, stored.user) || !std::getline(in, stored.token) || stored.token.empty())
    return unexpected(BenchError{"no token in " + file.string()});
  return stored;
}

}  // namespace pw::netbench
