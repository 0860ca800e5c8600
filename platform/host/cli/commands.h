// The host's command line: init, user, request, put, serve (and the usage text).
#pragma once

#include <string>
#include <vector>

namespace pw::host::cli {

// Exit status: 0 done, 1 rejected, 2 usage or setup error (message on standard error).
int run(const std::vector<std::string>& args);

}  // namespace pw::host::cli
