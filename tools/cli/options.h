// The command line: connection options, the command and its words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/status.h"
#include "penwright/base/expected.h"

namespace pw::cli {

struct Options {
  // Each given one overrides the profile's value.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> user;
  std::optional<std::filesystem::path> ca;
  std::optional<std::string> profile;
  bool password_stdin = false;
  bool remember = false;  // login only
  bool help = false;      // --help: the usage text, and nothing else is done
  bool version = false;   // --version
  std::string command;
  std::vector<std::string> words;  // the command's arguments
};

extern const char* const kUsageText;

// Options may stand anywhere; "--" ends them, so that a word starting with "--" can still be
// a request text or a data block. The number of words is checked against the command.
Expected<Options, CliError> parse_options(const std::vector<std::string>& args);

}  // namespace pw::cli
