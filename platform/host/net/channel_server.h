// The host on the network: accepts TLS connections and serves each client's session on the
// host's loop until SIGTERM or SIGINT. Then every client is sent "Session shutdown", the
// connections close and the modules' shutdown routines run.
#pragma once

#include "core/host.h"
#include "net/server_error.h"
#include "net/server_options.h"

namespace pw::host::net {

// Returns once the host has stopped cleanly; fails when it cannot start serving.
Expected<void, ServerError> serve(Host& host, const ServerOptions& options);

}  // namespace pw::host::net
