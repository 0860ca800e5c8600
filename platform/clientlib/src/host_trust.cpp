/*
 * Decides whether to accept the certificate a host presented, given as DER bytes.
 * check_host_certificate asks in turn the certificate file the profile names, the fingerprint kept
 * in KnownHosts and the prompt; the first that applies decides alone. A named file is compared by
 * its whole DER bytes, a known host by its fingerprint.
 */
#include "host_trust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace pw::clientlib {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string to_der(X509* cert) {
  unsigned char* out = nullptr;
  // Given a null buffer, i2d_X509 allocates one itself, which has to go back through OPENSSL_free
  // once it is copied.
  int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

}  // namespace

// SHA-256 gives 32 bytes, so the text has 95 characters: 64 hex digits and 31 colons. It is empty
// when the digest fails.
std::string certificate_fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i + 1 < length ? "%02X:" : "%02X", digest[i]);
    text += hex;
  }
  return text;
}

Expected<std::string, TrustError> read_certificate(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();
  if (!in || bytes.empty())
    return unexpected(TrustError{"Cannot read the certificate " + file.string()});
  // The BIO reads bytes in place instead of copying them, so bytes is declared first and outlives
  // it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // A file that does not parse as PEM is tried as raw DER. d2i_X509 moves the pointer it is
    // given, hence the separate p.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  }
  // Encoding the parsed certificate again gives DER whichever form the file had, so it can be
  // compared byte for byte with what the host presented.
  std::string der = cert ? to_der(cert.get()) : std::string();
  if (der.empty()) return unexpected(TrustError{file.string() + " holds no certificate"});
  return der;
}

// These are the conditions under which check_host_certificate gets as far as the prompt; the two
// have to stay in step.
bool is_unknown_host(const Profile& profile, const KnownHosts& known_hosts) {
  return profile.certificate.empty() && !known_hosts.lookup(profile.host, profile.port);
}

Expected<void, TrustError> check_host_certificate(const Profile& profile, std::string_view der,
                                                  const KnownHosts& known_hosts,
                                                  const TrustPrompt& prompt) {
  std::string presented = certificate_fingerprint(der);
  if (!profile.certificate.empty()) {
    // A named certificate settles the matter: neither the known hosts nor the prompt is consulted,
    // and a file that cannot be read is a refusal.
    auto expected = read_certificate(profile.certificate);
    if (!expected) return unexpected(expected.error());
    if (*expected == der) return {};
    return unexpected(TrustError{"The host's certificate does not match " +
                                 profile.certificate.string() + ": expected " +
                                 certificate_fingerprint(*expected) + ", got " + presented});
  }
  if (auto known = known_hosts.lookup(profile.host, profile.port)) {
    if (*known == presented) return {};
    // What to do about it, for the person who has to decide whether the host is still the one
    // they trusted.
    const std::string place = profile.host + ":" + std::to_string(profile.port);
    return unexpected(TrustError{
        "The host's certificate has changed: expected " + *known + ", got " + presented +
        ".\nCompare the fingerprint it presented with the host's own certificate (tls/host.crt in "
        "its data directory). Only if that certificate was replaced on purpose, remove the line "
        "of " +
        place + " from " + known_hosts.file().string() + " and connect again."});
  }
  if (!prompt)
    return unexpected(TrustError{"The host " + profile.host + ":" + std::to_string(profile.port) +
                                 " is not known and there is no trust prompt: its certificate " +
                                 presented + " is not trusted"});
  if (!prompt(profile, presented))
    return unexpected(TrustError{"The host's certificate " + presented + " was not trusted"});
  // A fingerprint that cannot be saved fails the check even though the prompt accepted it. Once
  // saved, it is what lookup finds on the next connection.
  if (auto saved = known_hosts.remember(profile.host, profile.port, presented); !saved)
    return unexpected(TrustError{saved.error().message});
  return {};
}

}  // namespace pw::clientlib
