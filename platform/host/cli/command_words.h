// The words of one maintenance command (backup, check, audit): its positional words and its
// options, each option taking a known number of values.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pw::host::cli {

inline constexpr int kDone = 0, kFound = 1, kUsage = 2;

struct CommandWords {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> options;  // the values of the last use
  std::string error;                                        // a usage error, for a person

  const std::vector<std::string>* option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// `arity`: each option the command knows and how many values follow it. An option given twice
// keeps its last values.
CommandWords parse_command_words(const std::vector<std::string>& args, std::size_t from,
                                 const std::map<std::string, std::size_t>& arity);

// "penwright-host: PROBLEM" and the command's usage line on standard error; kUsage.
int usage_error(const std::string& problem, const char* usage_line);
// "penwright-host: MESSAGE" on standard error; kUsage (a setup error).
int setup_error(const std::string& message);

// The folder is a data directory; else a message saying why not.
std::optional<std::string> not_a_data_dir(const std::string& dir);

}  // namespace pw::host::cli
