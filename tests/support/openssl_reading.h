// OpenSSL's own reading of certificates, the reference the CA bundle index is checked against by
// its tests and its fuzz target: whole files as OpenSSL loads them, and entry by entry as the
// client does. Header only, so that the fuzz target needs no test library.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/certificate_bundle.h"

namespace tockwell::testing {

// The DER bytes of a certificate; empty when OpenSSL cannot encode it.
inline std::string derOf(X509* certificate) {
  unsigned char* out = nullptr;
  const int size = i2d_X509(certificate, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(size > 0 ? size : 0));
  OPENSSL_free(out);
  return der;
}

// A certificate's DER as a PEM entry, in lines of 64 characters.
inline std::string pemOf(const std::string& der) {
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(base64.data()),
      reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()))));
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) out += base64.substr(at, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

// The DER bytes of the certificates OpenSSL 3.0 loads from a CA file of this text, in order, or
// nothing when it refuses the file.
inline std::optional<std::vector<std::string>> openSslReading(std::string_view text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  STACK_OF(X509_INFO)* infos =
      PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, const_cast<char*>(""), nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return std::nullopt;
  std::vector<std::string> ders;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    if (X509* certificate = sk_X509_INFO_value(infos, i)->x509) ders.push_back(derOf(certificate));
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return ders;
}

// What the client takes from a CA bundle of this text: OpenSSL's reading of each entry alone
// (http::bundleEntries), an entry it refuses left out.
inline std::vector<std::string> openSslReadingByEntry(std::string_view text) {
  std::vector<std::string> ders;
  for (const http::EntrySpan span : http::bundleEntries(text)) {
    auto read = openSslReading(text.substr(span.begin, span.end - span.begin));
    if (read) ders.insert(ders.end(), read->begin(), read->end());
  }
  return ders;
}

}  // namespace tockwell::testing
