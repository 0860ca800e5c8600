/*
 * Makes the client and server TLS contexts, both held to version 1.3 by setting the minimum and
 * the maximum alike. The server's also loads its identity from the data directory and returns an
 * error if either file fails to load.
 */
#include "tls_setup.h"

#include <openssl/ssl.h>

namespace pw::netbench {
namespace {

void only_tls13(asio::ssl::context& context) {
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION);
}

}  // namespace

std::unique_ptr<asio::ssl::context> client_tls() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  only_tls13(*context);
  context->set_verify_mode(asio::ssl::verify_none);
  return context;
}

BenchResult<std::unique_ptr<asio::ssl::context>> server_tls(const std::filesystem::path& data_dir) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  only_tls13(*context);
  context->set_options(asio::ssl::context::no_compression);
  auto certificate = data_dir / "tls" / "host.crt";
  auto key = data_dir / "tls" / "host.key";
  asio::error_code ec;
  context->use_certificate_chain_file(certificate.string(), ec);
  // The certificate goes first: OpenSSL checks a key against the certificate already set, so a
  // mismatched pair fails here as well.
  if (!ec) context->use_private_key_file(key.string(), asio::ssl::context::pem, ec);
  if (ec)
    return unexpected(BenchError{"cannot load the host's TLS identity from " + data_dir.string() +
                                 ": " + ec.message()});
  return context;
}

}  // namespace pw::netbench
