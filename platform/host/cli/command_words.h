// The words of one command of the host's command line: its positional words and its options,
// each option taking a known number of values (none: a flag). The options are known up front,
// so that a value that starts with "--" is still taken as a value.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pw::host::cli {

// Exit status: answered (or nothing found), rejected (or a problem found), a usage or setup
// error.
inline constexpr int kDone = 0, kRejected = 1, kFound = 1, kUsage = 2;

struct CommandWords {
  std::vector<std::string> words;
  // Each option given, with its values each time it was given, in order.
  std::map<std::string, std::vector<std::vector<std::string>>> uses;
  std::string error;  // a usage error, for a person

  bool has(const std::string& name) const { return uses.count(name) > 0; }
  // The values of the option's last use; null when it was not given.
  const std::vector<std::string>* option(const std::string& name) const {
    auto it = uses.find(name);
    return it == uses.end() ? nullptr : &it->second.back();
  }
  // The value of an option of one value, its last use.
  std::optional<std::string> value(const std::string& name) const {
    const std::vector<std::string>* values = option(name);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
  }
  // The value of every use of an option of one value ("--key A --key B").
  std::vector<std::string> every(const std::string& name) const;
};

// `arity`: each option the command knows and how many values follow it. The words from `from`
// on are parsed; the first error stops.
CommandWords parse_command_words(const std::vector<std::string>& args, std::size_t from,
                                 const std::map<std::string, std::size_t>& arity);

// "penwright-host: PROBLEM" and the command's usage line on standard error; kUsage.
int usage_error(const std::string& problem, const char* usage_line);
// "penwright-host: MESSAGE" on standard error; kUsage (a setup error).
int setup_error(const std::string& message);

// The folder is a data directory; else a message saying why not.
std::optional<std::string> not_a_data_dir(const std::string& dir);

}  // namespace pw::host::cli
