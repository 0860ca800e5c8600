// Kernel TLS: after the handshake OpenSSL hands a session's sending keys to the kernel, which
// then encrypts what the session sends, so a fetched file goes from the page cache to the
// socket by sendfile without being read into the host. The kernel offers it as the "tls" TCP
// upper layer protocol, OpenSSL as SSL_OP_ENABLE_KTLS; where either is missing, sessions send
// through OpenSSL as always and files are read ahead by the host (see FileReadAhead).
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

namespace pw::host::net {

// Whether both this host's kernel and its OpenSSL can take a session's sending.
bool kernel_tls_available();
// The context's sessions hand their sending keys to the kernel after their handshakes.
void enable_kernel_tls(SSL_CTX* context);
// Whether this session's sending is the kernel's (after its handshake).
bool kernel_tls_sends(SSL* ssl);
// As SSL_sendfile: `size` bytes of `fd` from `offset` go out as the session's records; the
// bytes sent, 0 at the file's end, or below 0 with SSL_get_error telling why.
long kernel_tls_sendfile(SSL* ssl, int fd, std::uint64_t offset, std::size_t size);

}  // namespace pw::host::net
