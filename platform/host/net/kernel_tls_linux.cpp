// Linux: the kernel lists the TCP upper layer protocols it has in tcp_available_ulp; "tls" is
// there once its module is loaded (an unprivileged host cannot load it).
#include <sys/types.h>

#include <fstream>
#include <string>

#include "net/kernel_tls.h"

namespace pw::host::net {
namespace {

#ifdef OPENSSL_NO_KTLS
constexpr bool kOpenSslHasKernelTls = false;
#else
constexpr bool kOpenSslHasKernelTls = true;
#endif

bool kernel_offers_tls() {
  std::ifstream list("/proc/sys/net/ipv4/tcp_available_ulp");
  std::string name;
  while (list >> name)
    if (name == "tls") return true;
  return false;
}

}  // namespace

bool kernel_tls_available() {
  return kOpenSslHasKernelTls && kernel_offers_tls();
}

void enable_kernel_tls(SSL_CTX* context) {
  SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
}

bool kernel_tls_sends(SSL* ssl) {
  BIO* out = SSL_get_wbio(ssl);
  return out && BIO_ctrl(out, BIO_CTRL_GET_KTLS_SEND, 0, nullptr) > 0;
}

long kernel_tls_sendfile(SSL* ssl, int fd, std::uint64_t offset, std::size_t size) {
  return static_cast<long>(SSL_sendfile(ssl, fd, static_cast<off_t>(offset), size, 0));
}

}  // namespace pw::host::net
