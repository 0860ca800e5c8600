/*
 * Sorts calls without an answer into rejections and lost connections, and writes lines to standard
 * output or standard error through one shared helper, which escapes text for a terminal only.
 */
#include "cli/outcome.h"

#include <cstdio>

#include "cli/shown_text.h"
#include "cli/terminal.h"

namespace pw::cli {

Outcome rejected_or_lost(clientlib::ClientLibrary& library, const std::string& what) {
  std::string why = library.last_error();
  if (!library.Connected())
    return unexpected(CliError{
        kFailure, "The connection to the host was lost" + (why.empty() ? "" : ": " + why)});
  print_error("penwright-cli: " + (why.empty() ? what + " was rejected" : why));
  return kRejected;
}

namespace {

void write_line(std::FILE* out, bool terminal, const std::string& text) {
  std::string shown = terminal ? for_terminal(text) : text;
  // Writing by size keeps a NUL byte from ending the text early.
  std::fwrite(shown.data(), 1, shown.size(), out);
  std::fputc('\n', out);
}

}  // namespace

void print_line(const std::string& text) {
  // The terminal check runs once, at the first line printed.
  static const bool terminal = stdout_is_terminal();
  write_line(stdout, terminal, text);
}

void print_error(const std::string& text) {
  static const bool terminal = stderr_is_terminal();
  write_line(stderr, terminal, text);
}

}  // namespace pw::cli
