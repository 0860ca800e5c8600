// The client library's connection profiles (CONFIG/profiles.ini), read so that options given
// on the command line can override single values of a profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/status.h"
#include "penwright/base/expected.h"
#include "penwright/clientlib/library.h"

namespace pw::cli {

// The named profile of CONFIG/profiles.ini, as the library reads it; nullopt when the file has
// no such section.
Expected<std::optional<clientlib::Profile>, CliError> read_profile(
    const std::filesystem::path& config_dir, const std::string& name);

// The profile named by --profile (which must exist, except for a login), else DEFAULT when it
// exists, else the library's defaults; then every connection option given on the command line.
Expected<clientlib::Profile, CliError> resolve_profile(const Options& options,
                                                       const std::filesystem::path& config_dir);

}  // namespace pw::cli
