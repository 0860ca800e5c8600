#include "net/tls_context.h"

#include <openssl/ssl.h>

#include "core/data_dir.h"
#include "net/kernel_tls.h"

namespace pw::host::net {

Expected<std::unique_ptr<asio::ssl::context>, ServerError> make_tls_context(
    const std::filesystem::path& data_dir) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return unexpected(ServerError{"cannot limit TLS to version 1.3"});
  context->set_options(asio::ssl::context::no_compression);
  // The kernel encrypts AES-GCM in all its versions that have TLS, ChaCha20 only in late ones;
  // every client of ours offers all three.
  if (SSL_CTX_set_ciphersuites(
          native, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") !=
      1)
    return unexpected(ServerError{"cannot choose the TLS cipher suites"});
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (kernel_tls_available()) enable_kernel_tls(native);
  // An idle session gives its TLS read and write buffers back: with thousands of sessions,
  // most of them wait for their user, and the buffers would be most of their memory.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  auto certificate = tls_certificate_path(data_dir);
  auto key = tls_key_path(data_dir);
  asio::error_code ec;
  context->use_certificate_chain_file(certificate.string(), ec);
  if (ec)
    return unexpected(ServerError{"cannot read the host's certificate " + certificate.string() +
                                  ": " + ec.message()});
  context->use_private_key_file(key.string(), asio::ssl::context::pem, ec);
  if (ec)
    return unexpected(
        ServerError{"cannot read the host's key " + key.string() + ": " + ec.message()});
  return context;
}

bool sends_with_kernel_tls(asio::ssl::context& context) {
  return (SSL_CTX_get_options(context.native_handle()) & SSL_OP_ENABLE_KTLS) != 0;
}

}  // namespace pw::host::net
