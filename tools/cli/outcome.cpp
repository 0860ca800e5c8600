#include "cli/outcome.h"

#include <cstdio>

namespace pw::cli {

Outcome rejected_or_lost(clientlib::ClientLibrary& library, const std::string& what) {
  std::string why = library.last_error();
  if (!library.Connected())
    return unexpected(CliError{
        kFailure, "The connection to the host was lost" + (why.empty() ? "" : ": " + why)});
  std::fprintf(stderr, "penwright-cli: %s\n",
               why.empty() ? (what + " was rejected").c_str() : why.c_str());
  return kRejected;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace pw::cli
