// What a command ends with: kSuccess or kRejected when the host answered, a CliError when it
// could not (the program then ends with that error's status and message).
#pragma once

#include <string>

#include "cli/status.h"
#include "penwright/base/expected.h"
#include "penwright/clientlib/library.h"

namespace pw::cli {

using Outcome = Expected<int, CliError>;

// After a call that got no answer: a rejection while the session still stands (the reason
// goes to standard error), else the lost connection as an error.
Outcome rejected_or_lost(clientlib::ClientLibrary& library, const std::string& what);

// Writes `text` and a newline to standard output: as it is, NUL bytes included, for a
// script; with control characters escaped on a terminal (see shown_text.h).
void print_line(const std::string& text);
// The same on standard error, for messages that may hold the host's text.
void print_error(const std::string& text);

}  // namespace pw::cli
