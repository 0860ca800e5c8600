// penwright-cli: requests, listings and file transfers with a Penwright host, for people at a
// terminal and for scripts.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return pw::cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
