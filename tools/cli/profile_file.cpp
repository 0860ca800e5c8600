/*
 * Builds the connection profile for a run in layers: the library's defaults or the stored profile
 * first, then the options from the command line. A file that cannot be read is an error, while a
 * missing section is an empty optional that resolve_profile judges.
 */
#include "cli/profile_file.h"

namespace pw::cli {
namespace fs = std::filesystem;

Expected<std::optional<clientlib::Profile>, CliError> read_profile(const fs::path& config_dir,
                                                                   const std::string& name) {
  auto profile = clientlib::read_profile(config_dir, name);
  if (!profile) return unexpected(CliError{kFailure, profile.error().message});
  return std::move(*profile);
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
  // Set after the fallback, so that a profile not stored yet also carries the requested name.
  profile.name = name;
  if (options.host) profile.host = *options.host;
  if (options.port) profile.port = *options.port;
  if (options.user) profile.user = *options.user;
  // Made absolute against the current directory, as a relative path would mean another file when
  // used from elsewhere.
  if (options.ca) profile.certificate = fs::absolute(*options.ca);
  return profile;
}

}  // namespace pw::cli
