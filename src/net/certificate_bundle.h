// An index of a bundle of certificates: each certificate and the match key of its subject, found
// without decoding the certificate (nor, for PEM, more base64 than leads to the subject), so that a
// trust store decodes only those a verification asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tockwell::http {

struct IndexedCertificate {
  std::size_t offset = 0;  // of the certificate in CertificateBundle::data
  std::size_t size = 0;
  // Held as its PEM entry's base64 lines (line ends and trailing blanks in), else as DER.
  bool base64 = false;
  std::uint64_t subjectKey = 0;  // nameMatchKey of the subject
  bool withTrust = false;        // "TRUSTED CERTIFICATE": the DER carries trust settings after it
};

struct CertificateBundle {
  // The PEM text that was indexed, kept as it is (copying a system bundle's base64 costs more than
  // indexing it); or the certificates' DER back to back.
  std::string data;
  std::vector<IndexedCertificate> certificates;
  std::size_t crls = 0;  // CRLs read; not kept, as the client checks none

  // The DER of one of the certificates.
  std::string der(const IndexedCertificate& certificate) const;
};

// Indexes PEM text as OpenSSL 3.0 loads a CA file (X509_STORE_load_file): the certificates in
// order, and nothing at all when OpenSSL would refuse the file, which it does for one damaged entry
// anywhere in it. Text outside the entries is skipped. Files laid out as CA bundles are (text
// lines, base64 lines of up to a few hundred characters, certificate entries) are indexed here;
// anything else is left to OpenSSL's own reader, with the certificates it decodes re-encoded.
std::optional<CertificateBundle> indexPemBundle(std::string_view text);
// The same for text the bundle may keep, without a copy of it.
std::optional<CertificateBundle> indexPemBundle(std::string&& text);

// Indexes certificates given one by one as DER; one that is not a certificate is left out.
CertificateBundle indexDerCertificates(const std::vector<std::string>& certificates);

}  // namespace tockwell::http
