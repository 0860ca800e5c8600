/*
 * Carries out the commands about the login itself and checks that a session belongs to the user
 * asked for. Each function works on a library whose session is already open and asks the host for
 * the user information, so the name shown is the host's and not the one typed. For logout that
 * same request serves as proof that the host has read the revocation. Results are printed here,
 * while errors go back to the caller as a message with an exit status.
 */
#include "cli/account_commands.h"

#include <algorithm>
#include <cctype>

#include "cli/user_info.h"

namespace pw::cli {
namespace {

// A failed read is told apart by the connection: if it is gone the status is kFailure, if it still
// stands the host refused and the status is kRejected.
Expected<UserInfoRecord, CliError> read_user_info(clientlib::ClientLibrary& library) {
  UserInfoRecord record{};
  if (library.sreadpk("su:userinfo", sizeof record, &record)) return record;
  if (!library.Connected())
    return unexpected(CliError{kFailure, "The connection to the host was lost"});
  return unexpected(CliError{kRejected, "The host gave no user information"});
}

// User ids are the same regardless of letter case, as the host compares them.
bool same_user(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal takes the length from a alone and would read
  // past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char may
           // hold for letters outside ASCII; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Expected<void, CliError> check_logged_in_user(clientlib::ClientLibrary& library,
                                              const std::string& wanted) {
  auto record = read_user_info(library);
  if (!record) return unexpected(record.error());
  if (same_user(user_id(*record), wanted)) return {};
  return unexpected(CliError{kFailure, "The stored token logs in as " + user_id(*record) +
                                           ", not " + wanted +
                                           ": use another --profile, or log out first"});
}

Outcome run_whoami(clientlib::ClientLibrary& library) {
  auto record = read_user_info(library);
  if (!record) return unexpected(record.error());
  print_line(whoami_line(*record));
  return kSuccess;
}

Outcome run_login(clientlib::ClientLibrary& library, const clientlib::Profile& profile,
                  bool remember) {
  auto record = read_user_info(library);
  if (!record) return unexpected(record.error());
  std::string line = "Logged in to " + profile.host + ":" + std::to_string(profile.port) + " as " +
                     user_id(*record);
  // The login itself has worked, so its line is still printed before the command fails for the
  // missing token.
  if (remember && !library.remembered()) {
    print_line(line);
    return unexpected(CliError{kFailure,
                               "The login is not remembered: the host gave no token for "
                               "profile " +
                                   profile.name + ", or it could not be stored"});
  }
  if (remember) line += ", remembered for profile " + profile.name;
  print_line(line);
  return kSuccess;
}

Outcome run_logout(clientlib::ClientLibrary& library, const clientlib::Profile& profile) {
  if (!library.forget_token())
    return unexpected(CliError{kFailure, "The token of profile " + profile.name +
                                             " could not be revoked: " + library.last_error()});
  // The revocation has no answer of its own; an answer to a request sent after it shows that
  // the host has read it before this program goes.
  if (auto after = read_user_info(library); !after)
    return unexpected(CliError{kFailure, "The host did not confirm the logout of profile " +
                                             profile.name + "; its token is deleted here"});
  print_line("Logged out: the token of profile " + profile.name + " is revoked and deleted");
  return kSuccess;
}

}  // namespace pw::cli
