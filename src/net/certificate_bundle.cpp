#include "net/certificate_bundle.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <cstring>

#include "net/certificate_der.h"

namespace tockwell::http {
namespace {

// OpenSSL reads PEM in pieces of up to 254 bytes; lines well below that read as whole lines.
constexpr std::size_t kLongestLine = 200;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The labels under which OpenSSL's CA file loading takes certificates.
constexpr std::string_view kCertificate = "CERTIFICATE";
constexpr std::string_view kOldCertificate = "X509 CERTIFICATE";
constexpr std::string_view kTrustedCertificate = "TRUSTED CERTIFICATE";

constexpr unsigned char kNotBase64 = 0xFF;
constexpr unsigned char kPad = 0xFE;

constexpr std::array<unsigned char, 256> base64Table() {
  std::array<unsigned char, 256> table{};
  for (auto& value : table) value = kNotBase64;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  table['='] = kPad;
  return table;
}
constexpr auto kBase64 = base64Table();

// The line at pos, without its newline and trailing blanks; pos moves to the next line.
std::string_view nextLine(std::string_view text, std::size_t& pos) {
  const char* start = text.data() + pos;
  const std::size_t left = text.size() - pos;
  const auto* newline = static_cast<const char*>(std::memchr(start, '\n', left));
  std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : left;
  pos += newline != nullptr ? length + 1 : length;
  while (length > 0 &&
         (start[length - 1] == ' ' || start[length - 1] == '\t' || start[length - 1] == '\r')) {
    --length;
  }
  return {start, length};
}

bool isLabel(std::string_view label) {
  if (label.empty()) return false;
  for (const char c : label) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  }
  return true;
}

// The label of a "-----BEGIN LABEL-----" line, or nothing.
std::optional<std::string_view> beginLabel(std::string_view line) {
  if (!line.starts_with(kBegin) || !line.ends_with(kDashes)) return std::nullopt;
  const std::string_view label =
      line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  if (line.size() < kBegin.size() + kDashes.size() || !isLabel(label)) return std::nullopt;
  return label;
}

// How many "=" end the base64 text of an entry (at most two), or nothing when its length cannot be
// base64's.
std::optional<std::size_t> base64Padding(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  return padding;
}

// Appends the decoded base64 of one entry (its lines joined) to out; false for anything but plain
// base64 with its padding at the very end.
bool decodeBase64(std::string_view text, std::string& out) {
  const std::optional<std::size_t> padded = base64Padding(text);
  if (!padded) return false;
  const std::size_t padding = *padded;
  const std::size_t whole = (text.size() - padding) / 4 * 4;  // characters of full groups
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3);
  auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const auto value = [from](std::size_t i) -> std::uint32_t { return kBase64[from[i]]; };
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if (((a | b | c | d) & 0xC0) != 0) return false;  // not base64, or padding too early
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    *to++ = static_cast<unsigned char>(group >> 16);
    *to++ = static_cast<unsigned char>(group >> 8);
    *to++ = static_cast<unsigned char>(group);
  }
  if (padding != 0) {
    const std::uint32_t a = value(whole), b = value(whole + 1);
    const std::uint32_t c = padding == 1 ? value(whole + 2) : 0;
    if (((a | b | c) & 0xC0) != 0) return false;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6);
    *to++ = static_cast<unsigned char>(group >> 16);
    if (padding == 1) *to++ = static_cast<unsigned char>(group >> 8);
  }
  out.resize(start +
             static_cast<std::size_t>(to - reinterpret_cast<unsigned char*>(out.data() + start)));
  return true;
}

// Whether every character is one of the 64 of base64 (written so that it vectorises: this runs
// over every byte of a system bundle).
bool isBase64(std::string_view text) {
  unsigned char bad = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool letter = static_cast<unsigned char>((c | 0x20) - 'a') < 26;
    const bool digit = static_cast<unsigned char>(c - '0') < 10;
    bad |= static_cast<unsigned char>(!(letter || digit || c == '+' || c == '/'));
  }
  return bad == 0;
}

// Characters decoded first to find the subject, which mostly lies within the first 384 bytes.
constexpr std::size_t kSubjectSearch = 512;

// Indexes the certificate held in the bundle's data at offset, whose base64 (its lines joined) is
// text; der is room to decode into. False when the text is not plain base64 with its padding at the
// end or holds no outline of a certificate.
bool addBase64Certificate(CertificateBundle& bundle, std::size_t offset, std::size_t size,
                          std::string_view text, std::string& der, bool withTrust) {
  const std::optional<std::size_t> padded = base64Padding(text);
  if (!padded) return false;
  const std::size_t padding = *padded;
  if (!isBase64(text.substr(0, text.size() - padding))) return false;
  const std::size_t derSize = text.size() / 4 * 3 - padding;
  der.clear();
  std::optional<std::string_view> subject;
  if (text.size() > kSubjectSearch) {
    if (decodeBase64(text.substr(0, kSubjectSearch), der)) {
      subject = certificateSubjectFromStart(der, derSize);
    }
  }
  if (!subject) {
    der.clear();
    if (decodeBase64(text, der)) subject = certificateSubject(der);
  }
  if (!subject) return false;
  bundle.certificates.push_back({offset, size, true, nameMatchKey(*subject), withTrust});
  return true;
}

bool addDerCertificate(CertificateBundle& bundle, std::size_t offset, bool withTrust) {
  const std::string_view der = std::string_view(bundle.data).substr(offset);
  const auto subject = certificateSubject(der);
  if (!subject) return false;
  bundle.certificates.push_back({offset, der.size(), false, nameMatchKey(*subject), withTrust});
  return true;
}

// Whether line is the END line of an entry of this label.
bool isEndOf(std::string_view line, std::string_view label) {
  if (!line.starts_with(kEnd)) return false;
  const std::string_view rest = line.substr(kEnd.size());
  return rest.size() == label.size() + kDashes.size() && rest.starts_with(label) &&
         rest.ends_with(kDashes);
}

// Indexes one entry of the common layout: a BEGIN line of a certificate label, lines of base64 of
// a common length and the END line of the same label, holding the outline of a certificate. The
// entry stays where it is in the text. False for anything this reader cannot vouch to read as
// OpenSSL does, damage included.
bool indexCommonEntry(CertificateBundle& bundle, EntrySpan span, std::string& base64,
                      std::string& der) {
  const std::string_view text = std::string_view(bundle.data).substr(0, span.end);
  std::size_t pos = span.begin;
  const std::string_view first = nextLine(text, pos);
  if (pos - span.begin > kLongestLine) return false;
  const auto label = beginLabel(first);
  if (!label) return false;
  const bool withTrust = *label == kTrustedCertificate;
  if (*label != kCertificate && *label != kOldCertificate && !withTrust) {
    return false;  // keys and CRLs are left to OpenSSL
  }
  const std::size_t bodyStart = pos;
  base64.clear();
  for (;;) {
    if (pos >= text.size()) return false;  // no END line
    const std::size_t start = pos;
    const std::string_view body = nextLine(text, pos);
    if (pos - start > kLongestLine) return false;
    if (body.starts_with(kEnd)) {
      return pos == text.size() && isEndOf(body, *label) &&
             addBase64Certificate(bundle, bodyStart, start - bodyStart, base64, der, withTrust);
    }
    if (body.empty()) return false;  // ends a header block, in OpenSSL's reading
    base64.append(body);
  }
}

// OpenSSL's own reading of one entry, as X509_STORE_load_file reads a file: its certificates,
// re-encoded, go to der (trust settings, where the entry had them, after each certificate) and
// their places in der to found. Nothing when OpenSSL refuses the entry.
void indexEntryWithOpenSsl(CertificateBundle& bundle, std::string_view entry, std::string& der,
                           std::vector<IndexedCertificate>& found) {
  if (entry.size() > INT_MAX) return;
  BIO* bio = ::BIO_new_mem_buf(entry.data(), static_cast<int>(entry.size()));
  if (bio == nullptr) return;
  STACK_OF(X509_INFO)* infos =
      ::PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, const_cast<char*>(""), nullptr, nullptr);
  ::BIO_free(bio);
  if (infos == nullptr) return;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->crl != nullptr) ++bundle.crls;
    X509* certificate = info->x509;
    if (certificate == nullptr) continue;
    const int size = ::i2d_X509_AUX(certificate, nullptr);
    if (size <= 0) continue;
    const std::size_t offset = der.size();
    der.resize(offset + static_cast<std::size_t>(size));
    auto* out = reinterpret_cast<unsigned char*>(der.data() + offset);
    if (::i2d_X509_AUX(certificate, &out) != size) {
      der.resize(offset);
      continue;
    }
    const auto subject = certificateSubject(std::string_view(der).substr(offset));
    if (!subject) {
      der.resize(offset);
      continue;
    }
    found.push_back({offset, static_cast<std::size_t>(size), false, nameMatchKey(*subject), true});
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

}  // namespace

std::vector<EntrySpan> bundleEntries(std::string_view text) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::vector<EntrySpan> entries;
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte-order mark is no text
  std::size_t open = kNone;                                    // the start of the entry being read
  while (pos < text.size()) {
    const std::size_t lineStart = pos;
    const std::string_view line = nextLine(text, pos);
    if (line.starts_with(kBegin)) {
      if (open != kNone) entries.push_back({open, lineStart});  // cut short by the next entry
      open = lineStart;
    } else if (open != kNone && line.starts_with(kEnd)) {
      entries.push_back({open, pos});
      open = kNone;
    }
  }
  if (open != kNone) entries.push_back({open, text.size()});
  return entries;
}

CertificateBundle indexPemBundle(std::string_view text) {
  return indexPemBundle(std::string(text));
}

CertificateBundle indexPemBundle(std::string&& text) {
  CertificateBundle bundle;
  bundle.data = std::move(text);
  std::string base64;  // an entry's lines joined, and its decoded start: reused entry after entry
  std::string der;
  // The certificates OpenSSL read, re-encoded: appended to the text once it is read, and the
  // places of their index entries, whose offsets count from there until then.
  std::string reencoded;
  std::vector<std::size_t> reencodedAt;
  std::vector<IndexedCertificate> read;
  for (const EntrySpan span : bundleEntries(bundle.data)) {
    if (indexCommonEntry(bundle, span, base64, der)) continue;
    read.clear();
    indexEntryWithOpenSsl(bundle,
                          std::string_view(bundle.data).substr(span.begin, span.end - span.begin),
                          reencoded, read);
    for (const IndexedCertificate& certificate : read) {
      reencodedAt.push_back(bundle.certificates.size());
      bundle.certificates.push_back(certificate);
    }
  }
  ::ERR_clear_error();
  const std::size_t textSize = bundle.data.size();
  bundle.data += reencoded;
  for (const std::size_t at : reencodedAt) bundle.certificates[at].offset += textSize;
  return bundle;
}

CertificateBundle indexDerCertificates(const std::vector<std::string>& certificates) {
  CertificateBundle bundle;
  for (const std::string& der : certificates) {
    const std::size_t offset = bundle.data.size();
    bundle.data.append(der);
    if (!addDerCertificate(bundle, offset, false)) bundle.data.resize(offset);
  }
  return bundle;
}

std::string CertificateBundle::der(const IndexedCertificate& certificate) const {
  const std::string_view held = std::string_view(data).substr(certificate.offset, certificate.size);
  if (!certificate.base64) return std::string(held);
  // The lines held nothing but base64 before their trailing blanks: that was checked when indexed.
  std::string base64;
  base64.reserve(held.size());
  for (const char c : held) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
  }
  std::string decoded;
  if (!decodeBase64(base64, decoded)) decoded.clear();
  return decoded;
}

}  // namespace tockwell::http
