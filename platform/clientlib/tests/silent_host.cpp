/*
 * Runs a one-connection TLS server on a loopback port, on a thread of its own. The constructor
 * fills in the certificate and the login answer before it starts the thread, so serve() reads both
 * without a lock; only the accepted flag is shared while it runs. serve() takes one client,
 * answers its first login frame and from then on reads and drops whatever comes until the
 * connection ends. The destructor joins the thread, so a client must have disconnected by then.
 */
#include "silent_host.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <thread>

#include "penwright/channel/messages.h"

namespace pw::clientlib::testing {
namespace {

// A throw-away self-signed P-256 certificate for the context; its DER bytes.
std::string use_fresh_certificate(asio::ssl::context& tls) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("silent"), -1, -1, 0);
  // Issuer equal to subject, and signing with its own key below, make it self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(tls.native_handle(), cert);
  SSL_CTX_use_PrivateKey(tls.native_handle(), key);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, hence the OPENSSL_free; a negative size on
  // failure gives an empty string.
  int size = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? std::size_t(size) : 0);
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

}  // namespace

struct SilentHost::State {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Port 0 lets the system pick a free one, which port() reads back. io must be declared first, as
  // the acceptor is built on it.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
  std::atomic<bool> accepted{false};
  std::string certificate;
  channel::LoginResult login_answer;

  void serve() {
    std::error_code ec;
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    acceptor.accept(stream.lowest_layer(), ec);
    // Set even when accept failed, since the thread no longer waits for a client then.
    accepted = true;
    if (ec) return;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    channel::FrameDecoder decoder;
    char buffer[4096];
    bool answered = false;
    for (;;) {
      std::size_t n = stream.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      // One read may complete no frame or several, so the decoder outlives each pass.
      auto frames = decoder.feed(buffer, n);
      if (!frames) return;
      for (const auto& f : *frames) {
        if (f.type != channel::FrameType::login || answered) continue;
        answered = true;
        std::string ok = channel::encode(login_answer);
        asio::write(stream, asio::buffer(ok), ec);
      }
    }
  }
};

SilentHost::SilentHost(channel::LoginResult login_answer) : state_(std::make_unique<State>()) {
  state_->certificate = use_fresh_certificate(state_->tls);
  state_->login_answer = std::move(login_answer);
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

SilentHost::~SilentHost() {
  // A client that never came: one that leaves at once ends the wait for it. A client that
  // came has closed its end by now, which ends serve()'s reading.
  if (!state_->accepted) {
    asio::ip::tcp::socket knock(state_->io);
    std::error_code ec;
    knock.connect(state_->acceptor.local_endpoint(), ec);
    knock.close(ec);
  }
  state_->thread.join();
}

const std::string& SilentHost::certificate() const {
  return state_->certificate;
}

std::uint16_t SilentHost::port() const {
  return state_->acceptor.local_endpoint().port();
}

}  // namespace pw::clientlib::testing
