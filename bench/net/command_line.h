// The benchmark programs' command lines: "--name value" options and bare "--flag"s.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "bench_error.h"

namespace pw::netbench {

class CommandLine {
 public:
  // `flags` are the options that take no value.
  static BenchResult<CommandLine> parse(int argc, char** argv, const std::set<std::string>& flags);

  bool has(const std::string& flag) const { return flags_.count(flag) > 0; }
  std::optional<std::string> value(const std::string& name) const;
  BenchResult<std::string> required(const std::string& name) const;
  // A whole number, `fallback` when the option is not given.
  BenchResult<long long> number(const std::string& name, long long fallback) const;

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

// The first line of a file (a password kept out of the command line).
BenchResult<std::string> read_first_line(const std::filesystem::path& file);

// A benchmark program's main(): its options, then its run. Exit status 2 for options it
// cannot take, 1 for a run that failed; the reason goes to standard error.
template <class Options>
int run_program(const char* name, int argc, char** argv,
                BenchResult<Options> (*read_options)(int, char**),
                BenchResult<void> (*run)(const Options&)) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s: %s\n", name, options.error().message.c_str());
    return 2;
  }
  if (auto done = run(*options); !done) {
    std::fprintf(stderr, "%s: %s\n", name, done.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace pw::netbench
