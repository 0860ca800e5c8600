// The commands about the session itself: who is logged in, and the remembered login.
#pragma once

#include <string>

#include "cli/outcome.h"

namespace pw::cli {

// A stored token wins over --user in the library; a command meant for one user must not run
// as another.
Expected<void, CliError> check_logged_in_user(clientlib::ClientLibrary& library,
                                              const std::string& wanted);
// "alice\tuser" or "sysop\tadministrator", from the host's user information.
Outcome run_whoami(clientlib::ClientLibrary& library);
// The session is open already; says who logged in and whether the token was kept.
Outcome run_login(clientlib::ClientLibrary& library, const clientlib::Profile& profile,
                  bool remember);
// Revokes the profile's token at the host and deletes it here.
Outcome run_logout(clientlib::ClientLibrary& library, const clientlib::Profile& profile);

}  // namespace pw::cli
