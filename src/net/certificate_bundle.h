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
  // indexing it), then the DER of the certificates that OpenSSL's reader decoded; or the
  // certificates' DER back to back.
  std::string data;
  std::vector<IndexedCertificate> certificates;
  std::size_t crls = 0;  // CRLs read; not kept, as the client checks none

  // The DER of one of the certificates.
  std::string der(const IndexedCertificate& certificate) const;
};

// Where the entries of PEM text lie: each from a line that starts with "-----BEGIN " up to and
// including the first line after it that starts with "-----END ", or, cut short, up to the next
// line that starts with "-----BEGIN " or the end of the text. Text outside them is not read, and
// a byte-order mark at the start is no text.
struct EntrySpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<EntrySpan> bundleEntries(std::string_view text);

// Indexes PEM text as a CA bundle: the certificates of each entry, as OpenSSL 3.0 reads that entry
// alone, in order. An entry OpenSSL refuses (damaged base64 or framing, a certificate cut short,
// a NUL byte) is skipped alone and the rest of the bundle stays usable, as the files of a hashed
// directory are; OpenSSL itself refuses a whole CA file for one such entry. Entries laid out as CA
// bundles are (base64 lines of up to a few hundred characters, certificate labels) are indexed
// here; any other is left to OpenSSL's own reader, with the certificates it decodes re-encoded.
CertificateBundle indexPemBundle(std::string_view text);
// The same for text the bundle may keep, without a copy of it.
CertificateBundle indexPemBundle(std::string&& text);

// Indexes certificates given one by one as DER; one that is not a certificate is left out.
CertificateBundle indexDerCertificates(const std::vector<std::string>& certificates);

}  // namespace tockwell::http
