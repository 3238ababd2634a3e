// Throwaway TLS material for loopback HTTPS tests: a certificate authority and server certificates
// signed by it, written as PEM files into a private temporary directory.
#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tockwell::testing {

class TlsFixture {
 public:
  TlsFixture();  // throws std::runtime_error when OpenSSL fails

  // The CA to trust (for SSL_CERT_FILE), and a CA that signed nothing the servers present.
  const std::string& caFile() const { return caFile_; }
  const std::string& otherCaFile() const { return otherCaFile_; }

  // A server certificate for localhost, proxied.test, 127.0.0.1 and ::1, with its key: the paths a
  // httplib::SSLServer takes.
  const std::string& certFile() const { return certFile_; }
  const std::string& keyFile() const { return keyFile_; }

  // A certificate from the same CA for wrong.test only. It also carries "127.0.0.1" as a DNS name,
  // which must not satisfy a connection to the IP address.
  const std::string& wrongHostCertFile() const { return wrongHostCertFile_; }
  const std::string& wrongHostKeyFile() const { return wrongHostKeyFile_; }

  // Certificates that share the CA's name: the CA with its key but expired, and a valid CA with
  // another key. Neither verifies the servers' certificates.
  const std::string& expiredCaFile() const { return expiredCaFile_; }
  const std::string& sameNameCaFile() const { return sameNameCaFile_; }
  // A revocation list of the CA that revokes the server certificate of certFile().
  const std::string& revocationFile() const { return revocationFile_; }

 private:
  TempDir dir_;
  std::string caFile_, otherCaFile_, certFile_, keyFile_, wrongHostCertFile_, wrongHostKeyFile_;
  std::string expiredCaFile_, sameNameCaFile_, revocationFile_;
};

// PEM of count self-signed CAs of other names ("tockwell filler CA 0", ...), to fill bundles with.
std::string fillerCaPem(int count);

// Points SSL_CERT_FILE at a file (and clears SSL_CERT_DIR) while it lives; the previous values
// come back afterwards. OpenSSL reads these when a client makes its TLS context, so set them before
// the first https request of a fresh client.
class ScopedTrust {
 public:
  explicit ScopedTrust(const std::string& caFile);
  ~ScopedTrust();
  ScopedTrust(const ScopedTrust&) = delete;
  ScopedTrust& operator=(const ScopedTrust&) = delete;

 private:
  std::optional<std::string> file_, dir_;
};

}  // namespace tockwell::testing
