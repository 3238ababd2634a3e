/*
 * Reads a content-type value from left to right into a media type and a map of decoded parameters.
 * parseContentType pulls tokens and quoted strings from one Scanner and files each parameter under
 * its bare name in a Pieces entry, according to the form it was written in. Only after the whole
 * text has been read does assemble turn each entry into one value, because the sections of a
 * continued parameter may come in any order, with other parameters between them. Encoded values
 * pass through percentDecode first and fromCharset last. A failure at any step refuses the whole
 * text.
 */
#include "note/content_type.h"

#include <cstring>
#include <optional>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tockwell::heartbeat {
namespace {

// Shared by all failures of parseContentType, so a caller learns that the text was refused but not
// where.
const Error kMalformed{"malformed content type"};

// The range test must come first, because strchr also matches a zero byte, at the end of its list.
// The star, apostrophe and percent sign count as token characters, which lets name*0* and
// utf-8'en'%E2 each be read as one token.
bool isTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// pos_ only moves forward and never passes the end of text_. Tokens are views into the caller's
// text, so they are valid only as long as that text is.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  // Needs atEnd() to be false.
  char peek() const { return text_[pos_]; }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool consume(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // The longest run of token characters here; empty when there is none.
  std::string_view token() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isTokenChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A quoted string, the opening quotation mark already seen; backslash quotes the next byte.
  std::optional<std::string> quotedRest() {
    // A copy, not a view, because the quoting backslashes drop out of the value.
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ == text_.size()) break;
        // The byte after a backslash is taken as it is: a quotation mark here does not end the
        // string, and the control character test below is not applied to it.
        out.push_back(text_[pos_++]);
        continue;
      }
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) return std::nullopt;
      out.push_back(c);
    }
    return std::nullopt;  // no closing quotation mark
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// One parameter's pieces as written, before continuations are joined.
struct Section {
  std::string value;
  bool encoded = false;
};
// One parameter may use just one of these three forms. All are collected so that assemble can
// refuse a mixture such as a=1 together with a*0=2.
struct Pieces {
  std::optional<std::string> plain;      // name=value
  std::optional<std::string> encoded;    // name*=charset'language'value
  std::map<unsigned, Section> sections;  // name*N=value and name*N*=value
};

// Splits "name", "name*", "name*N" and "name*N*" into the name, section number and encoded flag.
struct Attribute {
  std::string name;
  std::optional<unsigned> section;
  bool encoded = false;
};
// The last star is removed before the first one is looked for. So "name*2*" becomes "name*2" with
// encoded set, then name "name" and section 2, while "name**" leaves no digits after its star and
// fails.
std::optional<Attribute> splitAttribute(std::string_view text) {
  Attribute attribute;
  if (!text.empty() && text.back() == '*') {
    attribute.encoded = true;
    text.remove_suffix(1);
  }
  const std::size_t star = text.find('*');
  attribute.name = std::string(text.substr(0, star));
  if (attribute.name.empty()) return std::nullopt;
  if (star == std::string_view::npos) return attribute;
  const std::string_view digits = text.substr(star + 1);
  // Section numbers are plain decimals without leading zeros.
  if (digits.empty() || digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  // At most six digits get here, so the number stays within 999999 and cannot overflow.
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  attribute.section = number;
  return attribute;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Apostrophes separate the charset and language from the value, so one inside the value has to
    // be written as %27.
    if (text[i] == '\'') return std::nullopt;
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%E2" has size 3 and passes at i = 0, "%E" has size 2
    // and fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = ascii::hexValue(text[i + 1]);
    const int low = ascii::hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Turns the decoded bytes of an encoded value into UTF-8 text.
std::optional<std::string> fromCharset(std::string_view charset, std::string bytes) {
  const std::string name = ascii::lowerCase(charset);
  // An empty charset, as in name*=''abc, is read as UTF-8.
  if (name.empty() || name == "utf-8") {
    if (!utf8::isValid(bytes)) return std::nullopt;
    return bytes;
  }
  if (name == "us-ascii") {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    return bytes;
  }
  if (name == "iso-8859-1") {
    std::string out;
    // Each byte value is its own code point in this charset, so 0xE9 becomes U+00E9, stored as the
    // two bytes C3 A9.
    for (char c : bytes) utf8::append(out, static_cast<unsigned char>(c));
    return out;
  }
  return std::nullopt;
}

// Joins a parameter's pieces into its value; fails when a form is repeated, a section is missing,
// or an encoded value cannot be decoded.
std::optional<std::string> assemble(const Pieces& pieces) {
  const int forms = int{pieces.plain.has_value()} + int{pieces.encoded.has_value()} +
                    int{!pieces.sections.empty()};
  if (forms != 1) return std::nullopt;
  if (pieces.plain) return *pieces.plain;

  // The charset and language lead the first encoded piece: charset'language'%XX...
  std::string charset;
  // Also sets charset, which the final conversion reads, so it must run before fromCharset. Both
  // apostrophes are required even when nothing stands before or between them; the language is
  // skipped.
  const auto decodeInitial = [&](std::string_view text) -> std::optional<std::string> {
    const std::size_t first = text.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    charset = std::string(text.substr(0, first));
    return percentDecode(text.substr(second + 1));
  };

  // Sections are joined as bytes and converted once at the end, because a character may be split
  // between them: %E2%82 in section 0 and %AC in section 1 form one character only together.
  std::string bytes;
  if (pieces.encoded) {
    auto decoded = decodeInitial(*pieces.encoded);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else {
    const bool anyEncoded = [&] {
      for (const auto& [number, section] : pieces.sections) {
        if (section.encoded) return true;
      }
      return false;
    }();
    // The map iterates by section number, not by order in the text. Sections 0 and 2 fail at the
    // second step, where 1 is expected, and a lone section 1 fails at the first.
    unsigned expected = 0;
    for (const auto& [number, section] : pieces.sections) {
      if (number != expected++) return std::nullopt;  // a gap in the sections
      if (!section.encoded) {
        bytes += section.value;
        continue;
      }
      auto decoded = number == 0 ? decodeInitial(section.value) : percentDecode(section.value);
      if (!decoded) return std::nullopt;
      bytes += *decoded;
    }
    // Only the first section can name the charset of the encoded ones.
    if (anyEncoded && !pieces.sections.begin()->second.encoded) return std::nullopt;
    if (!anyEncoded) return bytes;
  }
  return fromCharset(charset, std::move(bytes));
}

}  // namespace

Result<ContentType> parseContentType(std::string_view text) {
  Scanner scan(text);
  ContentType result;

  scan.skipSpace();
  const std::string_view type = scan.token();
  if (type.empty()) return kMalformed;
  result.mediaType = ascii::lowerCase(type);
  scan.skipSpace();
  // The subtype is optional, but once a slash is there a token must follow it.
  if (scan.consume('/')) {
    scan.skipSpace();
    const std::string_view subtype = scan.token();
    if (subtype.empty()) return kMalformed;
    result.mediaType += '/';
    result.mediaType += ascii::lowerCase(subtype);
  }

  std::map<std::string, Pieces> pieces;
  for (;;) {
    scan.skipSpace();
    if (scan.atEnd()) break;
    if (!scan.consume(';')) return kMalformed;
    scan.skipSpace();
    if (scan.atEnd()) break;  // a trailing ";"

    const std::string attributeText = ascii::lowerCase(scan.token());
    scan.skipSpace();
    // A doubled ";" fails here, since no attribute token stands between the two.
    if (attributeText.empty() || !scan.consume('=')) return kMalformed;
    scan.skipSpace();
    const std::optional<Attribute> attribute = splitAttribute(attributeText);
    if (!attribute) return kMalformed;

    std::string value;
    if (!scan.atEnd() && scan.peek() == '"') {
      scan.consume('"');
      std::optional<std::string> quoted = scan.quotedRest();
      // Encoded values are written as tokens, never quoted.
      if (!quoted || attribute->encoded) return kMalformed;
      value = std::move(*quoted);
    } else {
      value = std::string(scan.token());
      if (value.empty()) return kMalformed;
    }

    // The forms a, a* and a*0 of one name all land in the same entry; a mixture of them is found
    // later, in assemble.
    Pieces& entry = pieces[attribute->name];
    if (attribute->section) {
      const bool added =
          entry.sections.emplace(*attribute->section, Section{std::move(value), attribute->encoded})
              .second;
      if (!added) return kMalformed;
    } else {
      std::optional<std::string>& slot = attribute->encoded ? entry.encoded : entry.plain;
      if (slot) return kMalformed;
      slot = std::move(value);
    }
  }

  for (const auto& [name, entry] : pieces) {
    std::optional<std::string> value = assemble(entry);
    if (!value) return kMalformed;
    // An empty value such as a="" is accepted, but a=" " is not.
    if (!value->empty() && utf8::trimWhiteSpace(*value).empty()) return kMalformed;
    result.params.emplace(name, std::move(*value));
  }
  return result;
}

}  // namespace tockwell::heartbeat
