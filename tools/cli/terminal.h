// The person at the terminal: whether there is one, and questions asked on it. Questions are
// written to standard error so that standard output carries only the command's result.
#pragma once

#include <optional>
#include <string>

namespace pw::cli {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

// One line typed in answer to `prompt`; nullopt at the end of input.
std::optional<std::string> ask_line(const std::string& prompt);
// The same without echo, for passwords.
std::optional<std::string> ask_hidden(const std::string& prompt);
// True only for an answer of "y" or "yes" in any letter case.
bool ask_yes_no(const std::string& prompt);

// Standard input, byte for byte.
std::string read_all_stdin();

}  // namespace pw::cli
