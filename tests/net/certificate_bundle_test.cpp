// The bundle index against OpenSSL's own reading of the same text, and the subject match key
// against OpenSSL's name comparison.
#include "net/certificate_bundle.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "net/certificate_der.h"
#include "support/openssl_reading.h"
#include "support/tls_fixture.h"

namespace tockwell::http {
namespace {

using Ders = std::vector<std::string>;

using testing::derOf;

// The certificates of the index that decode, as the trust store decodes them (one that does not is
// skipped there).
Ders indexReading(const std::string& text) {
  const CertificateBundle bundle = indexPemBundle(text);
  Ders ders;
  for (const IndexedCertificate& entry : bundle.certificates) {
    const std::string der = bundle.der(entry);
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = entry.withTrust
                            ? d2i_X509_AUX(nullptr, &bytes, static_cast<long>(der.size()))
                            : d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (certificate == nullptr) continue;
    const unsigned char* subject = nullptr;
    std::size_t subjectSize = 0;
    X509_NAME_get0_der(X509_get_subject_name(certificate), &subject, &subjectSize);
    EXPECT_EQ(entry.subjectKey,
              nameMatchKey({reinterpret_cast<const char*>(subject), subjectSize}));
    ders.push_back(derOf(certificate));
    X509_free(certificate);
  }
  return ders;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The entry with its base64 in lines of width characters.
std::string rewrapped(const std::string& entry, std::size_t width) {
  const std::size_t begin = entry.find('\n') + 1;
  const std::size_t end = entry.find("-----END");
  const std::string base64 = replaced(entry.substr(begin, end - begin), "\n", "");
  std::string out = entry.substr(0, begin);
  for (std::size_t at = 0; at < base64.size(); at += width) out += base64.substr(at, width) + "\n";
  return out + entry.substr(end);
}

// A filler CA whose issuer Name has the SEQUENCE identifier without its constructed bit, which
// OpenSSL's decoder does not look at (the signature no longer matches; decoding does not care).
std::string primitiveIssuerPem() {
  const std::string pem = testing::fillerCaPem(1);
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  std::string der = derOf(certificate);
  const unsigned char* issuer = nullptr;
  std::size_t issuerSize = 0;
  X509_NAME_get0_der(X509_get_issuer_name(certificate), &issuer, &issuerSize);
  der[der.find(std::string(reinterpret_cast<const char*>(issuer), issuerSize))] = 0x10;
  X509_free(certificate);
  return testing::pemOf(der);
}

// The PEM of a certificate whose DER has one byte changed, its framing intact: the first OID (the
// signature algorithm) starts with 0x80, which OpenSSL refuses to decode.
std::string refusedContentPem() {
  std::string der = testing::openSslReading(testing::fillerCaPem(1))->front();
  der[der.find("\x2A\x86\x48")] = '\x80';
  return testing::pemOf(der);
}

// Every entry is read as OpenSSL reads it alone; a damaged one is skipped alone, where OpenSSL
// refuses the whole file.
TEST(CertificateBundle, IndexReadsEachEntryAsOpenSslReadsIt) {
  const std::string three = testing::fillerCaPem(3);
  const std::string one = testing::fillerCaPem(1);
  const std::string firstLine = three.substr(0, three.find('\n') + 1);
  const std::string body = one.substr(firstLine.size());
  const std::string trusted = replaced(one, "CERTIFICATE-----", "TRUSTED CERTIFICATE-----");
  const std::string badCharacter = replaced(one, body.substr(0, 4), "MI*B");
  struct Case {
    const char* name;
    std::string text;
    std::size_t certificates;  // what the client takes
    bool fileRefused;          // whether OpenSSL refuses the file as a whole
  };
  const Case cases[] = {
      {"three certificates", three, 3, false},
      {"CRLF and trailing blanks", replaced(three, "\n", " \t\r\n"), 3, false},
      {"no newline at the end", three.substr(0, three.size() - 1), 3, false},
      {"comments and blank lines around", "# CA bundle\n\n" + one + "\n# end\n", 1, false},
      {"a byte-order mark first", "\xEF\xBB\xBF" + three, 3, false},
      {"a long comment line", std::string(300, '#') + "\n" + one, 1, false},
      {"a BEGIN line without its dashes", "-----BEGIN CERTIFICATE\n" + one, 1, false},
      {"a header block", firstLine + "Proc-Type: 4,NONE\n\n" + body, 0, true},
      {"lines of 76 characters", rewrapped(one, 76), 1, false},
      {"one line of base64", rewrapped(one, 2000), 1, false},
      {"an entry of another kind", replaced(one, "CERTIFICATE-----", "THING-----") + one, 1, false},
      {"trust settings", trusted, 1, false},
      {"a Name without the constructed bit", primitiveIssuerPem() + one, 2, false},
      // A blank line ends a header block: after the BEGIN line it is an empty one.
      {"a blank line first", replaced(one, firstLine, firstLine + "\n"), 1, false},
      {"a blank line inside", replaced(one, body.substr(0, 65), body.substr(0, 65) + "\n"), 0,
       true},
      {"a bad character before another", badCharacter + one, 1, true},
      {"a bad character after another", one + badCharacter, 1, true},
      {"an END line of another label", replaced(one, "END CERTIFICATE", "END THING") + one, 1,
       true},
      {"padding in the middle", replaced(one, body.substr(0, 4), "MI==") + one, 1, true},
      {"a certificate cut short",
       one.substr(0, one.size() - 100) + "\n-----END CERTIFICATE-----\n" + one, 1, true},
      {"no END line before the next entry", one.substr(0, one.size() - 30) + "\n" + three, 3, true},
      {"no END line at the end", three.substr(0, three.size() - 30), 2, true},
      {"a certificate OpenSSL refuses to decode", refusedContentPem() + three, 3, true},
      {"a NUL byte opening a line of an entry",
       replaced(one, body.substr(0, 4), std::string("\0IIB", 4)) + one, 1, true},
      {"a NUL byte in the text between entries", one + std::string("#\0\n", 3) + one, 2, false},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::openSslReading(c.text).has_value(), !c.fileRefused);
    const Ders expected = testing::openSslReadingByEntry(c.text);
    EXPECT_EQ(expected.size(), c.certificates);
    EXPECT_EQ(indexReading(c.text), expected);
  }
}

TEST(CertificateBundle, DerCertificatesThatAreNotCertificatesAreLeftOut) {
  const CertificateBundle pem = indexPemBundle(testing::fillerCaPem(2));
  ASSERT_EQ(pem.certificates.size(), 2U);
  const std::string first = pem.der(pem.certificates[0]);
  const std::string second = pem.der(pem.certificates[1]);
  const CertificateBundle bundle =
      indexDerCertificates({first, "not a certificate", first.substr(0, 40), second});
  ASSERT_EQ(bundle.certificates.size(), 2U);
  EXPECT_EQ(bundle.der(bundle.certificates[1]), second);
}

// A name of (attribute, string type, value bytes, joined to the previous attribute's RDN) entries.
struct Attribute {
  const char* type;
  int stringType;
  std::string value;
  bool sameRelativeName = false;
};

std::string nameDer(const std::vector<Attribute>& attributes) {
  X509_NAME* name = X509_NAME_new();
  for (const Attribute& a : attributes) {
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name, a.type, a.stringType,
                                         reinterpret_cast<const unsigned char*>(a.value.data()),
                                         static_cast<int>(a.value.size()), -1,
                                         a.sameRelativeName ? -1 : 0),
              1);
  }
  unsigned char* out = nullptr;
  const int size = i2d_X509_NAME(name, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
  OPENSSL_free(out);
  X509_NAME_free(name);
  return der;
}

int openSslCompare(const std::string& a, const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  X509_NAME* first = d2i_X509_NAME(nullptr, &p, static_cast<long>(a.size()));
  X509_NAME* second = d2i_X509_NAME(nullptr, &q, static_cast<long>(b.size()));
  const int compared = X509_NAME_cmp(first, second);
  X509_NAME_free(first);
  X509_NAME_free(second);
  return compared;
}

TEST(CertificateDer, NamesOpenSslFindsEqualShareAKey) {
  constexpr int kUtf8 = V_ASN1_UTF8STRING;
  constexpr int kPrintable = V_ASN1_PRINTABLESTRING;
  const std::string bmp("\0E\0x\0a\0m\0p\0l\0e\0 \0C\0A", 20);
  const std::string umlautUtf8 =
      "\xC3\x9C"
      "ber CA";
  const std::string umlautBmp("\0\xDC\0b\0e\0r\0 \0C\0A", 14);
  struct Case {
    const char* name;
    std::vector<Attribute> first, second;
    bool equal;
    bool sameKey;  // the key may match more than OpenSSL does, never less
  };
  const Case cases[] = {
      {"string types, case and spaces",
       {{"CN", kPrintable, "Example CA"}},
       {{"CN", kUtf8, "  example   ca "}},
       true,
       true},
      {"BMPString", {{"CN", V_ASN1_BMPSTRING, bmp}}, {{"CN", kUtf8, "Example CA"}}, true, true},
      {"non-ASCII in BMP and UTF-8",
       {{"CN", V_ASN1_BMPSTRING, umlautBmp}},
       {{"CN", kUtf8, umlautUtf8}},
       true,
       true},
      {"attribute order within one relative name",
       {{"CN", kUtf8, "a"}, {"O", kUtf8, "b", true}},
       {{"O", kUtf8, "b"}, {"CN", kUtf8, "a", true}},
       true,
       true},
      {"other values", {{"CN", kUtf8, "a"}}, {{"CN", kUtf8, "b"}}, false, false},
      {"other attribute", {{"CN", kUtf8, "a"}}, {{"O", kUtf8, "a"}}, false, false},
      {"other order of relative names",
       {{"CN", kUtf8, "a"}, {"O", kUtf8, "b"}},
       {{"O", kUtf8, "b"}, {"CN", kUtf8, "a"}},
       false,
       false},
      {"spaces inside a word", {{"CN", kUtf8, "ab"}}, {{"CN", kUtf8, "a b"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = nameDer(c.first);
    const std::string second = nameDer(c.second);
    ASSERT_EQ(openSslCompare(first, second) == 0, c.equal);
    EXPECT_EQ(nameMatchKey(first) == nameMatchKey(second), c.sameKey);
  }
}

}  // namespace
}  // namespace tockwell::http
