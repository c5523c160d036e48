// Throw-away TLS material for tests: a private CA and a server certificate it signed, written
// as PEM files into a fresh temporary directory that is removed again with the object.
//
// By default the server certificate is valid for "localhost" and 127.0.0.1, so a TLS test
// server on loopback passes full verification once ca_file() is trusted. Keys are P-256.
// Creation throws std::runtime_error on failure. Objects are independent; creating them from
// several threads at once is safe.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zf::testing {

// The constructor does all the work: it makes a directory, builds a self-signed CA, then a server
// certificate signed by it, and writes three PEM files. The two key pairs are separate, and the
// CA's private key exists only in memory, so nothing more can be signed once construction ends.
// Each certificate goes through the same order: create, add extensions, sign. OpenSSL failures
// surface through one checking helper that throws, and smart pointers free keys and certificates
// on that path too.
struct TlsCertOptions {
  std::vector<std::string> dns_names{"localhost"};
  // With both lists empty, the certificate carries no subject alternative name.
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  std::string ca_name = "zf test CA";
};

class TlsCerts {
 public:
  explicit TlsCerts(const TlsCertOptions& options = {}) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zf-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    ca_file_ = dir_ + "/ca.pem";
    cert_file_ = dir_ + "/server.pem";
    key_file_ = dir_ + "/server.key";

    Key ca_key = NewKey();
    Cert ca = NewCert(options.ca_name, ca_key.get(), nullptr);
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must come before the server certificate is built: its authority key identifier,
    // "keyid:always", is copied from this one.
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Sign(ca.get(), ca_key.get());

    Key server_key = NewKey();
    std::string common_name =
        options.dns_names.empty() ? std::string("zf test server") : options.dns_names.front();
    Cert server = NewCert(common_name, server_key.get(), ca.get());
    std::string san;
    for (const auto& name : options.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& ip : options.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) AddExtension(server.get(), ca.get(), NID_subject_alt_name, san);
    // The CA's key signs here, not the server's own, and only after the last extension, because
    // the signature covers them all.
    Sign(server.get(), ca_key.get());

    WritePem(ca_file_, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    WritePem(cert_file_, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    WritePem(key_file_, [&](FILE* f) {
      // A null cipher writes the key unencrypted, so a server can load it without a passphrase.
      return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }

  ~TlsCerts() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error from the
    // destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would share the directory, and the first one destroyed would delete the files under the
  // other.
  TlsCerts(const TlsCerts&) = delete;
  TlsCerts& operator=(const TlsCerts&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& ca_file() const { return ca_file_; }      // the CA certificate (PEM)
  const std::string& cert_file() const { return cert_file_; }  // the server certificate (PEM)
  const std::string& key_file() const { return key_file_; }    // the server's private key

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
  using Cert = std::unique_ptr<X509, CertDeleter>;

  static void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("creating test certificates: ") + what);
  }

  // RSA: the TLS layer of Windows as wine implements it does not verify ECDSA chains.
  static Key NewKey() {
    Key key(EVP_RSA_gen(2048));
    Check(key != nullptr, "key generation");
    return key;
  }

  // Signed later; `issuer` is nullptr for a self-issued certificate.
  static Cert NewCert(const std::string& common_name, EVP_PKEY* key, X509* issuer) {
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    Check(X509_set_version(cert.get(), 2) == 1, "version");
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the DER integer positive within 16 bytes; a first byte of 0xff
    // becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(bn);
    // Valid from an hour ago, which tolerates a peer whose clock runs slightly behind, until seven
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    // This pointer belongs to the certificate: adding an entry edits the subject directly, and it
    // must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0) == 1,
          "subject");
    Check(X509_set_issuer_name(cert.get(),
                               issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "issuer");
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    return cert;
  }

  // `issuer` supplies the key identifier for the authority extension, while "hash" is computed
  // from the public key of `cert`, so that key must already be set. For the CA both are the same
  // certificate.
  static void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed either way, and before the check that may
    // throw.
    X509_EXTENSION_free(ext);
    Check(added, "extension");
  }

  static void Sign(X509* cert, EVP_PKEY* key) {
    // X509_sign returns the signature's length, not 1, on success.
    Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
  }

  template <class Writer>
  static void WritePem(const std::string& path, Writer write) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "open PEM file");
    bool ok = write(f) == 1;
    // Closing comes first in the expression so that it also happens after a failed write; it
    // flushes buffered data, so its result counts too.
    ok = std::fclose(f) == 0 && ok;
    Check(ok, "write PEM file");
  }

  std::string dir_;
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;
};

}  // namespace zf::testing
