/*
 * Sends log messages from warning level up to standard error, then passes the arguments after the
 * program name to run() and exits with its status.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "penwright/base/log.h"

int main(int argc, char** argv) {
  pw::log::set_sink(pw::log::stderr_sink("penwright-host"));
  pw::log::set_min_level(pw::log::Level::warning);
  return pw::host::cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
