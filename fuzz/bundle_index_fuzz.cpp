// The CA bundle index against OpenSSL's own reading of the same bytes entry by entry: the
// certificates of the index that decode are exactly those OpenSSL loads from each entry alone (an
// entry it refuses gives none). Read as DER, anything OpenSSL decodes as a
// certificate has a subject the walk finds, with the key of the decoded subject, and its first
// bytes give that subject or ask for more.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/certificate_bundle.h"
#include "net/certificate_der.h"
#include "support/openssl_reading.h"

namespace {

using namespace tockwell;
using testing::derOf;
using testing::openSslReadingByEntry;

std::uint64_t subjectKey(X509* certificate) {
  const unsigned char* der = nullptr;
  std::size_t size = 0;
  FUZZ_CHECK(X509_NAME_get0_der(X509_get_subject_name(certificate), &der, &size) == 1);
  return http::nameMatchKey({reinterpret_cast<const char*>(der), size});
}

void checkPem(std::string_view text) {
  const std::vector<std::string> expected = openSslReadingByEntry(text);
  const http::CertificateBundle bundle = http::indexPemBundle(text);
  std::vector<std::string> read;
  for (const http::IndexedCertificate& entry : bundle.certificates) {
    const std::string der = bundle.der(entry);
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const auto size = static_cast<long>(der.size());
    X509* certificate =
        entry.withTrust ? d2i_X509_AUX(nullptr, &bytes, size) : d2i_X509(nullptr, &bytes, size);
    if (certificate == nullptr) continue;  // skipped alone by the trust store
    FUZZ_CHECK(entry.subjectKey == subjectKey(certificate));
    read.push_back(derOf(certificate));
    X509_free(certificate);
  }
  FUZZ_CHECK(read == expected);
}

void checkDer(std::string_view der) {
  const auto subject = http::certificateSubject(der);
  if (subject) http::nameMatchKey(*subject);
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  if (certificate == nullptr) return;
  FUZZ_CHECK(subject.has_value());
  FUZZ_CHECK(http::nameMatchKey(*subject) == subjectKey(certificate));
  X509_free(certificate);
  // From the first bytes alone, the same subject or none (more bytes needed).
  const std::size_t used =
      static_cast<std::size_t>(bytes - reinterpret_cast<const unsigned char*>(der.data()));
  for (const std::size_t start : {std::size_t{64}, std::size_t{384}, used}) {
    const auto early = http::certificateSubjectFromStart(der.substr(0, start), used);
    FUZZ_CHECK(!early || *early == *subject);
    FUZZ_CHECK(start < used || early.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > INT_MAX) return 0;
  const std::string_view text = fuzz::asText(data, size);
  checkPem(text);
  checkDer(text);
  ERR_clear_error();
  return 0;
}
