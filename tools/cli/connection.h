// Logging in to the host for one run of the program: where the password comes from, what is
// asked on the terminal, and a clear message when no session could be opened.
#pragma once

#include <optional>
#include <string>

#include "cli/status.h"
#include "penwright/base/expected.h"
#include "penwright/clientlib/library.h"

namespace pw::cli {

inline constexpr const char* kAppName = "KORVEX";
inline constexpr clientlib::CallbackHandle kCallback = 1;

struct Credentials {
  std::optional<std::string> password;  // --password-stdin or $PENWRIGHT_PASSWORD
  bool interactive = false;             // a person at the terminal may be asked
  bool remember = false;                // ask the host for a token kept for the profile
  bool token_only = false;              // only the profile's stored token may log in
};

// Registers with the library and opens a session for `profile`: a stored token first, then
// the given password, then the terminal. Any failure has the exit status kFailure.
Expected<void, CliError> open_session(clientlib::ClientLibrary& library,
                                      const clientlib::Profile& profile,
                                      const Credentials& credentials);

// A password read from standard input: the line ends are not part of it.
std::string password_from_stdin_text(std::string text);

}  // namespace pw::cli
