// The file that tells scripts and tests which port the host took ("--port-file"): written
// whole or not at all, so a reader never sees half a number.
#pragma once

#include <cstdint>
#include <filesystem>

#include "net/server_error.h"

namespace pw::host::net {

Expected<void, ServerError> write_port_file(const std::filesystem::path& path, std::uint16_t port);

}  // namespace pw::host::net
