// The words of "penwright-host serve" turned into the server's options.
#pragma once

#include <optional>
#include <string>

#include "net/server_options.h"
#include "penwright/base/expected.h"

namespace pw::host::cli {

// `listen` is "ADDR:PORT" ("[ADDR]:PORT" for IPv6). `timeouts` is the hidden "--timeouts"
// list, "NAME=MS,..." with the names handshake, hello, login, check, idle, upload and close: tests
// use it so as not to wait for the real timeouts. `io_threads` is a number from 1 to 64; none:
// as many as the machine has cores (at most 64). `poll_us` is how long each loop polls after
// its work before it sleeps, 0 to 1000 microseconds; none: the server's default.
Expected<net::ServerOptions, std::string> serve_options(
    const std::optional<std::string>& listen, const std::optional<std::string>& port_file,
    const std::optional<std::string>& timeouts, const std::optional<std::string>& io_threads,
    const std::optional<std::string>& poll_us);

}  // namespace pw::host::cli
