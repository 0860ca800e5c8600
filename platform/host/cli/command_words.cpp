/*
 * Turns a command's arguments into positional words and options by a table of how many values each
 * option takes, and holds the checks and error printers that commands share. The parser prints
 * nothing: a mistake comes back as text in the result, so a caller tests that before it uses the
 * words. The two printers return the exit status, which lets a command end with one return
 * statement.
 */
#include "cli/command_words.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace pw::host::cli {

std::vector<std::string> CommandWords::every(const std::string& name) const {
  std::vector<std::string> values;
  if (auto it = uses.find(name); it != uses.end())
    for (const auto& use : it->second)
      if (!use.empty()) values.push_back(use.front());
  return values;
}

CommandWords parse_command_words(const std::vector<std::string>& args, std::size_t from,
                                 const std::map<std::string, std::size_t>& arity) {
  CommandWords parsed;
  for (std::size_t i = from; i < args.size() && parsed.error.empty(); ++i) {
    const std::string& arg = args[i];
    // "-" and "--" alone count as words, as does "-x"; put relies on this for its "-".
    if (arg.size() <= 2 || arg.rfind("--", 0) != 0) {
      parsed.words.push_back(arg);
      continue;
    }
    auto known = arity.find(arg);
    // The values must all fit: with 4 arguments, an option at index 3 taking one value fails,
    // since 3 + 1 >= 4.
    if (known == arity.end()) {
      parsed.error = "unknown option " + arg;
    } else if (i + known->second >= args.size()) {
      parsed.error =
          arg + (known->second == 1 ? " needs a value"
                                    : " needs " + std::to_string(known->second) + " values");
    } else {
      parsed.uses[arg].emplace_back(
          args.begin() + static_cast<std::ptrdiff_t>(i + 1),
          args.begin() + static_cast<std::ptrdiff_t>(i + 1 + known->second));
      // Stepping over the values keeps "--key --admin" from setting --admin.
      i += known->second;
    }
  }
  return parsed;
}

int usage_error(const std::string& problem, const char* usage_line) {
  std::fprintf(stderr, "penwright-host: %s\nusage: %s\n", problem.c_str(), usage_line);
  return kUsage;
}

int setup_error(const std::string& message) {
  std::fprintf(stderr, "penwright-host: %s\n", message.c_str());
  return kUsage;
}

std::optional<std::string> not_a_data_dir(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "host.conf", ec))
    return dir + " is not a data directory (make one with \"penwright-host init\")";
  return std::nullopt;
}

}  // namespace pw::host::cli
