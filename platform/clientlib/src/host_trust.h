// Whether to trust the certificate a host presented. Host names are not verified: the
// certificate itself is pinned, either the one a profile names or the one remembered the
// first time the host was met (after asking the trust prompt).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "penwright/base/expected.h"
#include "penwright/clientlib/library.h"
#include "profiles.h"

namespace pw::clientlib {

struct TrustError {
  std::string message;
};

// The SHA-256 of a certificate's DER bytes as "AB:CD:...".
std::string certificate_fingerprint(std::string_view der);
// The DER bytes of the certificate in a PEM (or DER) file.
Expected<std::string, TrustError> read_certificate(const std::filesystem::path& file);

// Whether the host of `profile` is one met for the first time: the profile pins no
// certificate and none is remembered for it.
bool is_unknown_host(const Profile& profile, const KnownHosts& known_hosts);
// `prompt` may be empty: an unknown host is then refused.
Expected<void, TrustError> check_host_certificate(const Profile& profile, std::string_view der,
                                                  const KnownHosts& known_hosts,
                                                  const TrustPrompt& prompt);

}  // namespace pw::clientlib
