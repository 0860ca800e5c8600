/*
 * Sorts a program's arguments into a map of values and a set of flags, both keyed by the word with
 * its dashes, and answers lookups from them; an unknown option is accepted by parse and simply
 * stays unread.
 */
#include "command_line.h"

#include <fstream>

namespace pw::netbench {

BenchResult<CommandLine> CommandLine::parse(int argc, char** argv,
                                            const std::set<std::string>& flags) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) != 0) return unexpected(BenchError{"unexpected argument " + word});
    if (flags.count(word)) {
      line.flags_.insert(word);
      continue;
    }
    if (i + 1 >= argc) return unexpected(BenchError{word + " needs a value"});
    // The next word is taken whatever it looks like, even "--x", and a repeated option keeps its
    // last value.
    line.values_[word] = argv[++i];
  }
  return line;
}

std::optional<std::string> CommandLine::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

BenchResult<std::string> CommandLine::required(const std::string& name) const {
  auto v = value(name);
  if (!v) return unexpected(BenchError{name + " is required"});
  return *v;
}

BenchResult<long long> CommandLine::number(const std::string& name, long long fallback) const {
  auto v = value(name);
  if (!v) return fallback;
  std::size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(*v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoll stops at the first character it cannot use, so "12x" gives used = 2 against a size of 3
  // and is refused. Empty or out-of-range text throws and arrives here with used = 0.
  if (used == 0 || used != v->size()) return unexpected(BenchError{name + " takes a number"});
  return n;
}

BenchResult<std::string> read_first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  // An empty file fails here just as a missing one does.
  if (!std::getline(in, line)) return unexpected(BenchError{"cannot read " + file.string()});
  return line;
}

}  // namespace pw::netbench
