// The TLS identity that init makes, as clients will pin it.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/data_dir.h"
#include "net/tls_context.h"

namespace pw::host::net {
namespace {

namespace fs = std::filesystem;

// One deleter for both OpenSSL types; the overload is chosen by the pointer, so each is released
// by its own free function.
struct Freer {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// Null when the file does not open or holds no PEM certificate, so callers assert on the result
// before using it. The caller owns the certificate.
std::unique_ptr<X509, Freer> read_certificate(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  std::unique_ptr<X509, Freer> cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

// Passes no password callback, as the key is expected to be stored unencrypted.
std::unique_ptr<EVP_PKEY, Freer> read_key(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  std::unique_ptr<EVP_PKEY, Freer> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

class TlsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the directory's real name over the X's, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "tls_identity_test.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    ASSERT_TRUE(init_data_dir(root_ / "a"));
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(TlsIdentityTest, InitMakesAnOwnerOnlyKeyAndAMatchingTenYearCertificate) {
  fs::path dir = root_ / "a";
  auto others = fs::perms::group_all | fs::perms::others_all;
  // No bit for group or others may be set: mode 0600 passes, 0640 does not.
  EXPECT_EQ(fs::status(tls_key_path(dir)).permissions() & others, fs::perms::none);
  auto cert = read_certificate(tls_certificate_path(dir));
  auto key = read_key(tls_key_path(dir));
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  // With a length of 0 OpenSSL measures the name itself. The loopback name and address are both
  // checked, since clients may connect by either.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "penwright-host");
  // The year of margin on each side absorbs leap days and the time the test takes: the end must
  // lie between 3285 and 4015 days from now.
  std::time_t nine_years = std::time(nullptr) + 9L * 365 * 24 * 3600;
  std::time_t eleven_years = std::time(nullptr) + 11L * 365 * 24 * 3600;
  // X509_cmp_time() gives 1 for a later time, -1 for an earlier or equal one and 0 on an error, so
  // comparing with the exact value also catches a date it cannot parse.
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &nine_years), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &eleven_years), -1);
  EXPECT_TRUE(make_tls_context(dir));
}

TEST_F(TlsIdentityTest, EveryDataDirectoryHasItsOwnKey) {
  ASSERT_TRUE(init_data_dir(root_ / "b"));
  auto a = read_certificate(tls_certificate_path(root_ / "a"));
  auto b = read_certificate(tls_certificate_path(root_ / "b"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(X509_cmp(a.get(), b.get()), 0);
  auto key_b = read_key(tls_key_path(root_ / "b"));
  // Differing certificates could still share one key; checking a's certificate against b's key
  // rules that out.
  EXPECT_NE(X509_check_private_key(a.get(), key_b.get()), 1);
}

TEST_F(TlsIdentityTest, ServingWithoutTheKeyFailsWithAClearMessage) {
  // The certificate stays in place, so loading gets past it and fails at the key, whose path the
  // error message carries.
  fs::remove(tls_key_path(root_ / "a"));
  auto context = make_tls_context(root_ / "a");
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().message.find("host.key"), std::string::npos);
}

}  // namespace
}  // namespace pw::host::net
