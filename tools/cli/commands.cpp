/*
 * Turns the command line into one session with the host and one exit status. The options are
 * parsed first, then the profile, the credentials and any data from standard input are settled,
 * and only then is the connection opened. The command runs on that session, and the library is
 * closed after it. Errors travel up as values and are printed in one place, which also yields
 * their status.
 */
#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>

#include "cli/account_commands.h"
#include "cli/connection.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/profile_file.h"
#include "cli/request_commands.h"
#include "cli/terminal.h"
#include "cli/transfer_commands.h"
#include "penwright/base/user_folders.h"

namespace pw::cli {
namespace {

int report(const CliError& error) {
  print_error("penwright-cli: " + error.message);
  return error.status;
}

// The second word is looked at for put alone, so the parser has to give put two words.
bool reads_data_from_stdin(const Options& options) {
  return options.command == "put" && options.words[1] == "-";
}

Expected<Credentials, CliError> credentials_for(const Options& options) {
  Credentials credentials;
  // Logging out needs the token to revoke; a password login would have nothing to revoke.
  if (options.command == "logout") {
    credentials.token_only = true;
    return credentials;
  }
  credentials.remember = options.remember;
  // --password-stdin goes before PENWRIGHT_PASSWORD, which is not even looked at when the option
  // is given.
  if (options.password_stdin) {
    if (reads_data_from_stdin(options))
      return unexpected(CliError{kFailure, "--password-stdin and DATA - both need standard input"});
    credentials.password = password_from_stdin_text(read_all_stdin());
  } else if (const char* password = std::getenv("PENWRIGHT_PASSWORD")) {
    credentials.password = password;
  }
  // Prompts need a terminal whose input is not already spoken for. With put and "-" typed at a
  // terminal, the lines typed are the data, so no question may be asked.
  credentials.interactive =
      !options.password_stdin && !reads_data_from_stdin(options) && stdin_is_terminal();
  return credentials;
}

Outcome dispatch(clientlib::ClientLibrary& library, const Options& options,
                 const clientlib::Profile& profile, const std::string& data) {
  const std::string& command = options.command;
  const auto& w = options.words;
  if (command == "query") return run_query(library, w[0]);
  if (command == "list") return run_list(library, w[0], w[1]);
  if (command == "put") return run_put(library, w[0], data);
  if (command == "get" || command == "store") {
    Transfer transfer{w[0], w[1], w[2], stderr_is_terminal()};
    return command == "get" ? run_get(library, transfer) : run_store(library, transfer);
  }
  if (command == "whoami") return run_whoami(library);
  if (command == "login") return run_login(library, profile, options.remember);
  // Whatever was not matched above ends here as a logout, so a new command needs its own line
  // before this one.
  return run_logout(library, profile);
}

Outcome run_command(const Options& options) {
  const std::filesystem::path config_dir = user_config_folder();
  auto profile = resolve_profile(options, config_dir);
  if (!profile) return unexpected(profile.error());
  auto credentials = credentials_for(options);
  if (!credentials) return unexpected(credentials.error());
  // Read whole before connecting: the host's login and idle timeouts need not wait for a slow
  // pipe.
  std::string data;
  if (options.command == "put")
    data = reads_data_from_stdin(options) ? read_all_stdin() : options.words[1];

  clientlib::Settings settings;
  settings.client_name = "penwright-cli";
  settings.config_dir = config_dir;  // the profiles read above and the library's are one
  auto library = clientlib::make_library(settings);
  auto session = open_session(*library, *profile, *credentials);
  if (!session) return unexpected(session.error());
  // Has to come before the dispatch: a session of another user must end here, before the command
  // has done anything.
  if (options.user) {
    if (auto same = check_logged_in_user(*library, *options.user); !same)
      return unexpected(same.error());
  }
  // The outcome is kept rather than returned at once, so that the library is closed after a failed
  // command too.
  Outcome outcome = dispatch(*library, options, *profile, data);
  library->freeup();
  library->unrapp();
  return outcome;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto options = parse_options(args);
  if (!options) {
    report(options.error());
    std::fputs(kUsageText, stderr);
    return kFailure;
  }
  if (options->help) {
    std::fputs(kUsageText, stdout);
    return kSuccess;
  }
  if (options->version) {
    std::printf("penwright-cli %s\n", PENWRIGHT_VERSION);
    return kSuccess;
  }
  auto outcome = run_command(*options);
  // Standard output may be buffered while standard error is not; flushing first keeps the results
  // ahead of the error message when both go to the same place.
  std::fflush(stdout);
  return outcome ? *outcome : report(outcome.error());
}

}  // namespace pw::cli
