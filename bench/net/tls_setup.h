// TLS contexts for the baselines, set up the way the host and the client library set up
// theirs, so that a baseline pays for the same handshake and the same cipher: TLS 1.3 only,
// OpenSSL's default suites, the host's own key and certificate, and no certificate check on
// the client (the library pins the certificate after the handshake instead).
#pragma once

#include <asio/ssl/context.hpp>
#include <filesystem>
#include <memory>

#include "bench_error.h"

namespace pw::netbench {

std::unique_ptr<asio::ssl::context> client_tls();
// With the key and certificate of the host's data directory.
BenchResult<std::unique_ptr<asio::ssl::context>> server_tls(const std::filesystem::path& data_dir);

}  // namespace pw::netbench
