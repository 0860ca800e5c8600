/*
 * Makes a new data directory: host.conf, the drive folder, the user and audit databases, the
 * modules' files, and a TLS key with its self-signed certificate. init_data_dir() runs these steps
 * in order, and the first that fails ends it with a DataDirError. The check that the directory is
 * new or empty has to come first, because the text files are written with truncation and would
 * replace what is there. What earlier steps made stays after a failure, and a directory left with
 * something in it is refused the next time.
 */
#include "core/data_dir.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "audit/audit_trail.h"
#include "core/module_loader.h"
#include "records/record_file.h"
#include "users/user_store.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// host.conf, after its "modules = ..." line.
const char* kHostConfRest =
    "# drive X = folder (relative to this directory)\n"
    "drive C = drives/C\n"
    "# audit days = how long the audit trail (audit.db) keeps who changed and moved what\n"
    "audit days = 365\n"
    "# Limits on what one peer may make the host hold, refused at once beyond them; the\n"
    "# defaults are shown.\n"
    "# max connections per address = 16\n"
    "# max connections before login = 1024\n"
    "# max password checks per address = 8\n"
    "# max password checks per account = 8\n"
    "# max password checks = 256\n"
    "# max sessions per user = 64\n"
    "# max transfers per session = 8\n"
    "# max listings per session = 8\n"
    "# max records per user = 256\n"
    "# max record bytes per user = 1048576\n"
    "# max store bytes: by default the free space of the store's drive less 64 MiB\n"
    "# How the record files read: the bytes of SQLite's page cache of each file (from 65536),\n"
    "# and how many bytes of each file are read through a memory map instead of read calls\n"
    "# (0 for none, at most 2147418112); the defaults are shown.\n"
    "# record cache bytes = 16777216\n"
    "# record map bytes = 1073741824\n";

// Joins the names with single blanks, the way read_host_config() splits them: modules A and B give
// "modules = A B". The limits in kHostConfRest are comment lines that set nothing, so a default
// changed in the code must be changed in that text as well.
std::string host_conf(const std::vector<ModuleFiles>& modules) {
  std::string names;
  for (const auto& m : modules) names += (names.empty() ? "" : " ") + m.module;
  return "# penwright-host configuration\n"
         "# modules: the modules loaded at start, in order (lib<name>.so)\n"
         "modules = " +
         names + "\n" + kHostConfRest;
}

Expected<void, DataDirError> write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing writes out what is still buffered, so a full disk may show only here; a test of the
  // stream before this line could miss it.
  out.close();
  if (!out) return unexpected(DataDirError{"cannot write " + path.string()});
  return {};
}

// A missing directory is made together with its parents; an existing one must be a folder with
// nothing in it.
Expected<void, DataDirError> check_empty(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return unexpected(DataDirError{"cannot create " + dir.string() + ": " + ec.message()});
    return {};
  }
  if (!fs::is_directory(dir, ec))
    return unexpected(DataDirError{dir.string() + " is not a folder"});
  // A folder whose contents cannot be read is refused as well, with the same message.
  if (!fs::is_empty(dir, ec) || ec)
    return unexpected(
        DataDirError{dir.string() + " is not empty; init makes a new data directory"});
  return {};
}

// ---- The host's TLS identity ---------------------------------------------------------------

// Clients pin this certificate (or trust it on first use), so it never needs renewing within
// any sensible life of a data directory; nothing checks the host name against it either.
constexpr long kCertificateSeconds = 3653L * 24 * 3600;  // ten years
constexpr const char* kCertificateName = "penwright-host";

// One deleter serves three OpenSSL types: the pointer's type picks the overload, and so the
// matching free function.
struct OpenSslFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree>;

DataDirError tls_error(const std::string& what) {
  return {"cannot make the host's TLS identity: " + what};
}

// The certificate is both subject and issuer in the context, as it signs itself. For the value
// "hash" OpenSSL works the identifier out from the certificate's public key, so the key must have
// been set before that call.
bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool added = X509_add_ext(cert, extension, -1) == 1;
  // X509_add_ext() stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(extension);
  return added;
}

bool set_random_serial(X509* cert) {
  // 16 random bytes less the top bit leave 127 random bits, so two hosts will hardly ever share a
  // serial number.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // serial numbers are positive
  std::unique_ptr<BIGNUM, OpenSslFree> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // X509_get_serialNumber() returns the certificate's own field, so the number is written in place
  // and there is nothing to set afterwards.
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert));
}

bool set_name_and_validity(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  auto cn = reinterpret_cast<const unsigned char*>(kCertificateName);
  // Versions count from zero: 2 means X.509 v3, which the extensions need. `name` points into the
  // certificate, so adding the entry changes the subject directly; it must be there before the
  // name is copied as the issuer, or the two would differ.
  return X509_set_version(cert, 2) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert), kCertificateSeconds) != nullptr;
}

// Self-signed and marked as its own authority, so that a client may also load it as the one
// certificate it trusts.
Expected<CertificatePtr, DataDirError> make_certificate(EVP_PKEY* key) {
  CertificatePtr cert(X509_new());
  // The order matters: the public key goes in before the key identifier made from it, and signing
  // comes last because the signature covers everything set before. X509_sign() returns the
  // signature's size, hence the test for 0.
  if (!cert || !set_random_serial(cert.get()) || !set_name_and_validity(cert.get()) ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      !add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
      X509_sign(cert.get(), key, EVP_sha256()) == 0)
    return unexpected(tls_error("cannot build the certificate"));
  return cert;
}

// Writes a new file (never over an existing one) with `mode`, through `write_pem`, and
// flushes it to disk.
template <class WritePem>
Expected<void, DataDirError> write_pem_file(const fs::path& path, mode_t mode, WritePem write_pem) {
  // O_EXCL turns an existing file into an error. The mode is given at creation, not set
  // afterwards, so the key file is at no moment open to other users.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return unexpected(tls_error("cannot create " + path.string()));
  std::FILE* out = ::fdopen(fd, "w");
  // Until fdopen() succeeds the descriptor has to be closed here; after that fclose() closes it
  // along with the stream.
  if (!out) {
    ::close(fd);
    return unexpected(tls_error("cannot write " + path.string()));
  }
  // fflush() hands stdio's buffer to the kernel first, since fsync() can only flush what the
  // kernel already has.
  bool ok = write_pem(out) && std::fflush(out) == 0 && ::fsync(fd) == 0;
  // fclose() stands before `ok` so that it runs after a failed write too; the other way round, the
  // short circuit would leave the file open.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return unexpected(tls_error("cannot write " + path.string()));
  return {};
}

// Key and certificate are both complete in memory before either file is created, so a failure to
// build them leaves neither file behind.
Expected<void, DataDirError> make_tls_identity(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(tls_key_path(dir).parent_path(), ec);
  if (ec) return unexpected(tls_error(ec.message()));
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return unexpected(tls_error("cannot make a key"));
  auto cert = make_certificate(key.get());
  if (!cert) return unexpected(cert.error());
  // The null cipher means the key is stored without a passphrase; the mode 0600 is what keeps it
  // to its owner.
  auto wrote_key = write_pem_file(tls_key_path(dir), 0600, [&](std::FILE* out) {
    return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (!wrote_key) return wrote_key;
  return write_pem_file(tls_certificate_path(dir), 0644,
                        [&](std::FILE* out) { return PEM_write_X509(out, cert->get()) == 1; });
}

// A module's option and definition files, and its record files, empty.
Expected<void, DataDirError> make_module_files(const fs::path& dir, const ModuleFiles& module) {
  // An empty name means that the module has no such file. A named file is made even when its text
  // is empty.
  for (const auto& [name, text] : {std::pair{module.option_file, module.option_text},
                                   std::pair{module.definition_file, module.definition_text}})
    if (!name.empty())
      if (auto ok = write_text(dir / name, text); !ok) return ok;
  for (const auto& layout : module.record_files) {
    auto file = RecordFile::create(dir / layout.name, layout.record_length, layout.keys);
    if (!file) return unexpected(DataDirError{file.error().message});
  }
  return {};
}

}  // namespace

Expected<void, DataDirError> init_data_dir(const fs::path& dir,
                                           const std::vector<ModuleFiles>& modules) {
  if (auto ok = check_empty(dir); !ok) return ok;
  std::error_code ec;
  fs::create_directories(dir / "drives" / "C", ec);
  if (ec) return unexpected(DataDirError{"cannot create the drive folder: " + ec.message()});
  if (auto ok = write_text(dir / "host.conf", host_conf(modules)); !ok) return ok;
  auto users = UserStore::create(users_db_path(dir));
  if (!users) return unexpected(DataDirError{users.error().message});
  auto audit = AuditTrail::open(audit_db_path(dir));
  if (!audit) return unexpected(DataDirError{audit.error().message});
  for (const auto& module : modules)
    if (auto ok = make_module_files(dir, module); !ok) return ok;
  return make_tls_identity(dir);
}

// Collects the installed modules before anything is made, so that when the search fails or finds
// none `dir` has not been touched.
Expected<void, DataDirError> init_data_dir(const fs::path& dir) {
  auto modules = installed_module_files();
  if (!modules) return unexpected(DataDirError{modules.error().message});
  if (modules->empty())
    return unexpected(DataDirError{"no module in " + module_folder().string() +
                                   " tells the files it keeps: there is nothing to make a data "
                                   "directory for"});
  return init_data_dir(dir, *modules);
}

}  // namespace pw::host
