/*
 * Builds throwaway keys and certificates with OpenSSL and leaves them on disk as PEM files. The
 * constructor has newCert issue two CAs and two server certificates, then two more CAs under the
 * first one's name and a revocation list; a CA and its key must exist before what they sign.
 * Failures reach the caller as exceptions from check, and the files go with the fixture's
 * directory. ScopedTrust works apart from this, on the process environment, which all threads
 * share.
 */
#include "support/tls_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tockwell::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS fixture: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Builds the extension from OpenSSL's text syntax. The context supplies the certificates that
// "hash" and "keyid:always" are computed from, so the subject's public key must be set before this
// is called. X509_add_ext stores a copy, which is why ext is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey; a self-signed CA when issuer is null. It is valid
// from an hour before now (shifted by validFromDays) for a day (validForDays).
Cert newCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
             const char* subjectAltNames, long validFromDays = 0, long validForDays = 1) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the DER integer within 16 bytes, since a set bit would need a
  // leading zero byte to stay positive. Random serials also tell apart certificates of the same
  // issuer, which revocation by serial number relies on.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // With the defaults the certificate runs from one hour ago to 23 hours ahead; the hour allows
  // for small clock differences. With validFromDays -3 it runs from 3 days and 1 hour ago to 2
  // days and 1 hour ago, so it has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFromDays * 86400 - 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), (validFromDays + validForDays) * 86400 - 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be set before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // This copies the issuer's subject key identifier, which newCert gave the CA through "hash";
    // with "always", an issuer lacking one is an error.
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltNames);
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length, hence the test for more than 0.
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// Writes the certificate when there is one and the unencrypted key otherwise, so callers pass null
// for the one they don't want.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "open");
  const bool ok = cert != nullptr
                      ? PEM_write_X509(file, cert) == 1
                      : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first in the condition so that the file is closed even when writing failed, and
  // so that an error in flushing the last bytes is noticed too.
  check(std::fclose(file) == 0 && ok, "write");
}

// A revocation list of the CA that revokes cert.
void writeRevocation(const std::string& path, X509* ca, EVP_PKEY* caKey, X509* cert) {
  X509_CRL* crl = X509_CRL_new();
  check(crl != nullptr, "revocation list");
  // Also counted from zero: 1 means a version 2 list.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
  ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
  // The date setters copy now, so it serves both of them and is freed once below.
  X509_CRL_set1_lastUpdate(crl, now);
  X509_REVOKED* revoked = X509_REVOKED_new();
  X509_REVOKED_set_serialNumber(revoked, X509_get_serialNumber(cert));
  X509_REVOKED_set_revocationDate(revoked, now);
  // add0 hands revoked to the list, and X509_CRL_free releases both.
  X509_CRL_add0_revoked(crl, revoked);
  ASN1_TIME_free(now);
  check(X509_CRL_sign(crl, caKey, EVP_sha256()) > 0, "sign revocation list");
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "open");
  const bool ok = PEM_write_X509_CRL(file, crl) == 1;
  X509_CRL_free(crl);
  check(std::fclose(file) == 0 && ok, "write");
}

// Keeps an unset variable apart from an empty one, so that restoreEnv can unset it again instead
// of leaving it empty.
std::optional<std::string> currentEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TlsFixture::TlsFixture() {
  const Key caKey = newKey();
  const Cert ca = newCert("tockwell test CA", caKey.get(), nullptr, nullptr, nullptr);
  const Key otherCaKey = newKey();
  const Cert otherCa = newCert("tockwell other CA", otherCaKey.get(), nullptr, nullptr, nullptr);
  const Key key = newKey();
  const Cert cert = newCert("localhost", key.get(), ca.get(), caKey.get(),
                            "DNS:localhost,DNS:proxied.test,IP:127.0.0.1,IP:::1");
  const Key wrongKey = newKey();
  const Cert wrong =
      newCert("wrong.test", wrongKey.get(), ca.get(), caKey.get(), "DNS:wrong.test,DNS:127.0.0.1");

  caFile_ = dir_ / "ca.pem";
  otherCaFile_ = dir_ / "other-ca.pem";
  certFile_ = dir_ / "server.pem";
  keyFile_ = dir_ / "server-key.pem";
  wrongHostCertFile_ = dir_ / "wrong.pem";
  wrongHostKeyFile_ = dir_ / "wrong-key.pem";
  writePem(caFile_, ca.get(), nullptr);
  writePem(otherCaFile_, otherCa.get(), nullptr);
  writePem(certFile_, cert.get(), nullptr);
  writePem(keyFile_, nullptr, key.get());
  writePem(wrongHostCertFile_, wrong.get(), nullptr);
  writePem(wrongHostKeyFile_, nullptr, wrongKey.get());

  // The test CA renewed: an expired copy under the same name and key, and a CA of the same name
  // with another key.
  const Cert expiredCa = newCert("tockwell test CA", caKey.get(), nullptr, nullptr, nullptr, -3);
  const Key impostorKey = newKey();
  // Its name matches the issuer name in the server certificates, but its key does not match their
  // signatures.
  const Cert impostorCa = newCert("tockwell test CA", impostorKey.get(), nullptr, nullptr, nullptr);
  expiredCaFile_ = dir_ / "expired-ca.pem";
  sameNameCaFile_ = dir_ / "same-name-ca.pem";
  revocationFile_ = dir_ / "revoked.pem";
  writePem(expiredCaFile_, expiredCa.get(), nullptr);
  writePem(sameNameCaFile_, impostorCa.get(), nullptr);
  writeRevocation(revocationFile_, ca.get(), caKey.get(), cert.get());
}

std::string fillerCaPem(int count) {
  // One key serves all the fillers, which saves a key generation per certificate; they differ in
  // name and serial.
  const Key key = newKey();
  BIO* out = BIO_new(BIO_s_mem());
  check(out != nullptr, "memory");
  for (int i = 0; i < count; ++i) {
    const std::string name = "tockwell filler CA " + std::to_string(i);
    const Cert filler = newCert(name.c_str(), key.get(), nullptr, nullptr, nullptr);
    check(PEM_write_bio_X509(out, filler.get()) == 1, "write");
  }
  char* text = nullptr;
  const long size = BIO_get_mem_data(out, &text);
  // text points into the BIO's own buffer, so the bytes are copied before BIO_free.
  std::string pem(text, static_cast<std::size_t>(size));
  BIO_free(out);
  return pem;
}

// The initialisers save both old values before the body changes them. Nested objects must go in
// reverse order, or an older value is restored too early.
ScopedTrust::ScopedTrust(const std::string& caFile)
    : file_(currentEnv("SSL_CERT_FILE")), dir_(currentEnv("SSL_CERT_DIR")) {
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

ScopedTrust::~ScopedTrust() {
  restoreEnv("SSL_CERT_FILE", file_);
  restoreEnv("SSL_CERT_DIR", dir_);
}

}  // namespace tockwell::testing
