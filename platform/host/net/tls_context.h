// The host's side of TLS: TLS 1.3 only, with the key and certificate of its data directory,
// AES-GCM preferred (what kernel TLS takes), and the sending handed to the kernel where both
// the kernel and OpenSSL allow (see kernel_tls.h).
#pragma once

#include <asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "net/server_error.h"

namespace pw::host::net {

Expected<std::unique_ptr<asio::ssl::context>, ServerError> make_tls_context(
    const std::filesystem::path& data_dir);

// Whether the context's sessions hand their sending to the kernel.
bool sends_with_kernel_tls(asio::ssl::context& context);

}  // namespace pw::host::net
