// The host's side of TLS: TLS 1.3 only, with the key and certificate of its data directory.
#pragma once

#include <asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "net/server_error.h"

namespace pw::host::net {

Expected<std::unique_ptr<asio::ssl::context>, ServerError> make_tls_context(
    const std::filesystem::path& data_dir);

}  // namespace pw::host::net
