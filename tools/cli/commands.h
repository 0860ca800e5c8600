// The whole program: a command line in, an exit status out, messages on standard error.
#pragma once

#include <string>
#include <vector>

namespace pw::cli {

// `args` without the program name.
int run(const std::vector<std::string>& args);

}  // namespace pw::cli
