/*
 * Turns the argument list into an Options value, or into a kFailure error that names the problem.
 * parse_options walks the arguments once: it sets plain flags itself, passes an option with a
 * value to take_valued and gathers the rest as positional words, the first of which becomes the
 * command. check_shape then compares command and words with kCommands. The first problem found
 * ends the parse.
 */
#include "cli/options.h"

#include <array>
#include <string_view>

#include "penwright/clientlib/library.h"

namespace pw::cli {
namespace {

struct CommandShape {
  std::string_view name;
  std::size_t words;
};

// The number is the exact count of words after the command: put takes TEXT and DATA, so 2.
// kUsageText lists the same commands by hand and has to change along with this table.
constexpr std::array<CommandShape, 8> kCommands{{{"query", 1},
                                                 {"list", 2},
                                                 {"put", 2},
                                                 {"get", 3},
                                                 {"store", 3},
                                                 {"whoami", 0},
                                                 {"login", 0},
                                                 {"logout", 0}}};

CliError usage(const std::string& problem) {
  return CliError{kFailure, problem};
}

// A name added here also needs a branch in take_valued, which otherwise drops the value without an
// error.
bool is_valued(std::string_view name) {
  return name == "--host" || name == "--port" || name == "--user" || name == "--ca" ||
         name == "--profile";
}

// A repeated option overwrites the earlier value, so the last one wins. Empty values are refused
// because a set option overrides the profile's value, even with nothing in it.
Expected<void, CliError> take_valued(Options& options, const std::string& name,
                                     const std::string& value) {
  if (name == "--host") {
    if (value.empty()) return unexpected(usage("--host needs a host name"));
    options.host = value;
  } else if (name == "--port") {
    options.port = clientlib::parse_port(value);
    if (!options.port) return unexpected(usage("--port needs a number from 1 to 65535"));
  } else if (name == "--user") {
    if (value.empty()) return unexpected(usage("--user needs a user id"));
    options.user = value;
  } else if (name == "--ca") {
    if (value.empty()) return unexpected(usage("--ca needs a certificate file"));
    options.ca = value;
  } else if (name == "--profile") {
    if (value.empty()) return unexpected(usage("--profile needs a profile name"));
    options.profile = value;
  }
  return {};
}

Expected<void, CliError> check_shape(const Options& options) {
  if (options.command.empty()) return unexpected(usage("no command given"));
  for (const auto& shape : kCommands) {
    if (shape.name != options.command) continue;
    // Too many words fail like too few: "get G D" has 2 words where 3 are due and gives "get takes
    // 3 arguments".
    if (options.words.size() != shape.words)
      return unexpected(usage(options.command + " takes " + std::to_string(shape.words) +
                              " argument" + (shape.words == 1 ? "" : "s")));
    if (options.remember && options.command != "login")
      return unexpected(usage("--remember belongs to login"));
    return {};
  }
  return unexpected(usage("unknown command " + options.command));
}

}  // namespace

const char* const kUsageText =
    "usage: penwright-cli [--host H] [--port P] [--user ID] [--ca CERT] [--profile NAME]\n"
    "                     [--password-stdin] COMMAND ARGS\n"
    "  query TEXT              print the reply to a request\n"
    "  list TEXT TAG           print a listing, one \"TAG<TAB>TEXT\" line per entry\n"
    "  put TEXT DATA|-         send a put request (-: DATA from standard input)\n"
    "  get GROUP DOC LOCAL     fetch a document's file into LOCAL\n"
    "  store GROUP DOC LOCAL   store LOCAL as a document's file\n"
    "  whoami                  print the user id and whether it is an administrator\n"
    "  login [--remember]      log in (--remember: keep the host's token for the profile)\n"
    "  logout                  revoke and delete the profile's stored token\n"
    "The password comes from --password-stdin, $PENWRIGHT_PASSWORD, a token stored for the\n"
    "user or a prompt on the terminal. --help prints this text, --version the version.\n";

Expected<Options, CliError> parse_options(const std::vector<std::string>& args) {
  Options options;
  bool options_ended = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single "-" lands here as a positional word, which lets put take it as DATA. After "--"
    // everything does, a second "--" included.
    if (options_ended || arg.size() < 2 || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--password-stdin") {
      options.password_stdin = true;
    } else if (arg == "--remember") {
      options.remember = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (!is_valued(arg)) {
      return unexpected(usage("unknown option " + arg));
    } else if (i + 1 >= args.size()) {
      return unexpected(usage(arg + " needs a value"));
    } else {
      // Stepping i over the value keeps it from being read as an option: "--user --host" sets the
      // user to "--host".
      auto taken = take_valued(options, arg, args[++i]);
      if (!taken) return unexpected(taken.error());
    }
  }
  if (!positional.empty()) {
    options.command = positional.front();
    options.words.assign(positional.begin() + 1, positional.end());
  }
  // Help and version need no command, so they return before the shape check. An unknown option
  // still fails beside them, since the loop has already returned its error.
  if (options.help || options.version) return options;
  auto shape = check_shape(options);
  if (!shape) return unexpected(shape.error());
  return options;
}

}  // namespace pw::cli
