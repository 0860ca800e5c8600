// The benchmark programs' command lines: "--name value" options and bare "--flag"s.
#pragma once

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

}  // namespace pw::netbench
