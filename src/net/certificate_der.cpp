#include "net/certificate_der.h"

#include <string>

namespace tockwell::http {
namespace {

// Identifier octets and tag numbers of the elements walked here.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kVersionTag = 0xA0;  // [0] EXPLICIT
constexpr std::uint32_t kIntegerTag = 2;
constexpr std::uint32_t kBitStringTag = 3;
constexpr std::uint32_t kObjectTag = 6;
constexpr std::uint32_t kUtf8StringTag = 12;
constexpr std::uint32_t kPrintableStringTag = 19;
constexpr std::uint32_t kT61StringTag = 20;
constexpr std::uint32_t kIa5StringTag = 22;
constexpr std::uint32_t kVisibleStringTag = 26;
constexpr std::uint32_t kUniversalStringTag = 28;
constexpr std::uint32_t kBmpStringTag = 30;

// Indefinite lengths nest; definite ones are skipped without descending.
constexpr int kMaxDepth = 32;

struct Element {
  unsigned char identifier = 0;  // the first identifier octet: class, constructed bit, low tag
  std::uint32_t tag = 0;
  bool constructed = false;
  std::string_view contents;  // without the end-of-contents octets of an indefinite length
  std::string_view whole;     // identifier, length and contents
};

bool readElement(std::string_view& in, Element& out, int depth);

// The contents of an indefinite-length element: elements up to the end-of-contents octets, which
// are consumed from in.
bool readIndefinite(std::string_view& in, std::string_view& contents, int depth) {
  const std::string_view start = in;
  for (;;) {
    if (in.size() >= 2 && in[0] == '\0' && in[1] == '\0') {
      contents = start.substr(0, start.size() - in.size());
      in.remove_prefix(2);
      return true;
    }
    Element child;
    if (in.empty() || !readElement(in, child, depth + 1)) return false;
  }
}

// Reads the identifier and length octets at the start of in and advances in past them; length is
// nothing for an indefinite length. The contents may lie beyond in.
bool readHeader(std::string_view& in, Element& out, std::optional<std::size_t>& length) {
  if (in.empty()) return false;
  const auto byte = [&in]() { return static_cast<unsigned char>(in.front()); };
  out.identifier = byte();
  out.constructed = (out.identifier & 0x20) != 0;
  out.tag = out.identifier & 0x1F;
  in.remove_prefix(1);
  if (out.tag == 0x1F) {  // high tag number, base 128
    out.tag = 0;
    for (bool more = true; more;) {
      if (in.empty() || out.tag > (0x7FFFFFFFU >> 7)) return false;
      more = (byte() & 0x80) != 0;
      out.tag = (out.tag << 7) | (byte() & 0x7F);
      in.remove_prefix(1);
    }
  }
  if (in.empty()) return false;
  const unsigned char first = byte();
  in.remove_prefix(1);
  if (first == 0x80) {
    length.reset();
    return out.constructed;
  }
  std::size_t value = first;
  if ((first & 0x80) != 0) {
    std::size_t digits = first & 0x7F;
    if (digits > in.size()) return false;
    value = 0;
    for (; digits > 0; --digits) {
      if (value > (SIZE_MAX >> 8)) return false;
      value = (value << 8) | byte();
      in.remove_prefix(1);
    }
  }
  length = value;
  return true;
}

// Reads the element at the start of in and advances in past it.
bool readElement(std::string_view& in, Element& out, int depth) {
  if (depth > kMaxDepth) return false;
  const std::string_view start = in;
  std::optional<std::size_t> length;
  if (!readHeader(in, out, length)) return false;
  if (!length) {
    if (!readIndefinite(in, out.contents, depth)) return false;
  } else {
    if (*length > in.size()) return false;
    out.contents = in.substr(0, *length);
    in.remove_prefix(*length);
  }
  out.whole = start.substr(0, start.size() - in.size());
  return true;
}

bool readSequence(std::string_view& in, Element& out) {
  return readElement(in, out, 0) && out.identifier == kSequence;
}

// A Name, or one relative name of it: OpenSSL reads the SEQUENCE OF and SET OF in a Name without
// looking at the constructed bit.
bool isNameSequence(const Element& element) {
  return (element.identifier | 0x20) == kSequence;
}
bool isNameSet(const Element& element) {
  return (element.identifier | 0x20) == kSet;
}

bool isUniversalPrimitive(const Element& element, std::uint32_t tag) {
  return (element.identifier & 0xE0) == 0 && element.tag == tag;
}

// FNV-1a, 64 bits.
class Hash {
 public:
  explicit Hash(std::uint64_t seed = 0xcbf29ce484222325ULL) : value_(seed) {}
  void add(unsigned char byte) {
    value_ ^= byte;
    value_ *= 0x100000001b3ULL;
  }
  void add(std::string_view bytes) {
    for (const char c : bytes) add(static_cast<unsigned char>(c));
  }
  void add32(std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<unsigned char>(word >> shift));
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_;
};

// The bytes of a string value; a constructed (BER) string is the concatenation of its parts.
bool collectString(const Element& element, std::string& out, int depth) {
  if (!element.constructed) {
    out.append(element.contents);
    return true;
  }
  std::string_view parts = element.contents;
  while (!parts.empty()) {
    Element part;
    if (depth > kMaxDepth || !readElement(parts, part, depth + 1) ||
        !collectString(part, out, depth + 1)) {
      return false;
    }
  }
  return true;
}

// Adds a code point as OpenSSL's canonical form of a name compares it: white space dropped (the
// canonical form only collapses it, so this key matches more, never less) and ASCII in lower case.
void addCodePoint(Hash& hash, std::uint32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c < 0x80) {
    hash.add(static_cast<unsigned char>(c));
  } else {
    hash.add(0xFF);
    hash.add32(c);
  }
}

std::uint32_t bigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Decodes UTF-8; a byte that starts no valid sequence counts as a code point of its own (OpenSSL
// refuses such a name, so its key is immaterial).
void addUtf8(Hash& hash, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    std::uint32_t c = length == 1   ? lead
                      : length == 2 ? (lead & 0x1F)
                      : length == 3 ? (lead & 0x0F)
                                    : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      addCodePoint(hash, lead);
      ++i;
      continue;
    }
    addCodePoint(hash, c);
    i += length;
  }
}

void addWide(Hash& hash, std::string_view text, std::size_t width) {
  std::size_t i = 0;
  for (; i + width <= text.size(); i += width) addCodePoint(hash, bigEndian(text.substr(i, width)));
  for (; i < text.size(); ++i) addCodePoint(hash, static_cast<unsigned char>(text[i]));
}

// The key of one attribute: its type and its value as text. OpenSSL converts the string types
// below to UTF-8 for its comparison and compares other values as they are, type included.
std::uint64_t attributeKey(std::string_view oid, const Element& value) {
  Hash hash;
  hash.add(oid);
  hash.add(0xFF);
  std::string text;
  if (!collectString(value, text, 0)) {
    hash.add(value.whole);
    return hash.value();
  }
  const bool universal = (value.identifier & 0xC0) == 0;
  switch (universal ? value.tag : 0) {
    case kUtf8StringTag:
      addUtf8(hash, text);
      break;
    case kBmpStringTag:
      addWide(hash, text, 2);
      break;
    case kUniversalStringTag:
      addWide(hash, text, 4);
      break;
    case kPrintableStringTag:
    case kT61StringTag:
    case kIa5StringTag:
    case kVisibleStringTag:
      for (const char c : text) addCodePoint(hash, static_cast<unsigned char>(c));
      break;
    default:
      hash.add(value.identifier);
      hash.add32(value.tag);
      for (const char c : text) addCodePoint(hash, static_cast<unsigned char>(c));
  }
  return hash.value();
}

std::optional<std::uint64_t> structuredNameKey(std::string_view nameDer) {
  Element name;
  if (!readElement(nameDer, name, 0) || !isNameSequence(name)) return std::nullopt;
  Hash hash(0x6e616d65ULL);
  std::string_view relativeNames = name.contents;
  while (!relativeNames.empty()) {
    Element relative;
    if (!readElement(relativeNames, relative, 0) || !isNameSet(relative)) return std::nullopt;
    // A sum, so that the attributes of one relative name may come in any order.
    std::uint64_t sum = 0;
    std::string_view attributes = relative.contents;
    while (!attributes.empty()) {
      Element attribute;
      Element oid;
      Element value;
      if (!readSequence(attributes, attribute)) return std::nullopt;
      std::string_view parts = attribute.contents;
      if (!readElement(parts, oid, 0) || !isUniversalPrimitive(oid, kObjectTag) ||
          !readElement(parts, value, 0)) {
        return std::nullopt;
      }
      sum += attributeKey(oid.contents, value);
    }
    hash.add(0xFE);
    for (int shift = 0; shift < 64; shift += 8) hash.add(static_cast<unsigned char>(sum >> shift));
  }
  return hash.value();
}

// The subject among the fields of a to-be-signed part, which are read from fields up to it.
std::optional<std::string_view> subjectField(std::string_view& fields) {
  Element field;
  if (!readElement(fields, field, 0)) return std::nullopt;
  if (field.identifier == kVersionTag && !readElement(fields, field, 0)) return std::nullopt;
  if (!isUniversalPrimitive(field, kIntegerTag)) return std::nullopt;  // the serial number
  Element algorithm;
  Element issuer;
  Element validity;
  Element subject;
  if (!readSequence(fields, algorithm) || !readElement(fields, issuer, 0) ||
      !isNameSequence(issuer) || !readSequence(fields, validity) ||
      !readElement(fields, subject, 0) || !isNameSequence(subject)) {
    return std::nullopt;
  }
  return subject.whole;
}

}  // namespace

std::optional<std::string_view> certificateSubject(std::string_view der) {
  Element certificate;
  Element tbs;
  if (!readSequence(der, certificate)) return std::nullopt;
  std::string_view body = certificate.contents;
  if (!readSequence(body, tbs)) return std::nullopt;
  std::string_view fields = tbs.contents;
  const auto subject = subjectField(fields);
  if (!subject) return std::nullopt;
  while (!fields.empty()) {  // the key and the optional parts: framing only
    Element field;
    if (!readElement(fields, field, 0)) return std::nullopt;
  }
  Element algorithm;
  Element signature;
  if (!readSequence(body, algorithm) || !readElement(body, signature, 0) ||
      (signature.identifier & 0xC0) != 0 || signature.tag != kBitStringTag) {
    return std::nullopt;
  }
  return subject;
}

std::optional<std::string_view> certificateSubjectFromStart(std::string_view start,
                                                            std::size_t totalSize) {
  std::string_view in = start;
  Element certificate;
  Element tbs;
  std::optional<std::size_t> certificateLength;
  std::optional<std::size_t> tbsLength;
  if (!readHeader(in, certificate, certificateLength) || certificate.identifier != kSequence) {
    return std::nullopt;
  }
  const std::size_t certificateHeader = start.size() - in.size();
  if (certificateLength && certificateHeader + *certificateLength > totalSize) return std::nullopt;
  const std::size_t tbsStart = in.size();
  if (!readHeader(in, tbs, tbsLength) || tbs.identifier != kSequence) return std::nullopt;
  const std::size_t tbsHeader = tbsStart - in.size();
  if (certificateLength && tbsLength && tbsHeader + *tbsLength > *certificateLength) {
    return std::nullopt;
  }
  const std::size_t fieldsStart = in.size();
  const auto subject = subjectField(in);
  if (!subject || (tbsLength && fieldsStart - in.size() > *tbsLength)) return std::nullopt;
  return subject;
}

std::uint64_t nameMatchKey(std::string_view nameDer) {
  if (const auto key = structuredNameKey(nameDer)) return *key;
  // Not the shape of a Name: OpenSSL cannot decode it either; any key will do.
  Hash hash;
  hash.add(nameDer);
  return hash.value();
}

}  // namespace tockwell::http
