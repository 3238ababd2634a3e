/*
 * Decodes, checks, repairs, encodes and trims UTF-8. The loops rest on decodeAt and step by the
 * length it returns; an invalid byte counts as length 1, so they always move forward and try again
 * at the very next byte.
 */
#include "text/utf8.h"

namespace tockwell::utf8 {

Decoded decodeAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // pos must be below text.size(), as this byte is read without a bounds check.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t codePoint = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would pass
  // U+10FFFF, so they are refused along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return {U'\uFFFD', 1, false};
  }
  if (pos + length > text.size()) return {U'\uFFFD', 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {U'\uFFFD', 1, false};
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Catches what the lead byte alone does not show: E0 80 80 decodes to 0, below the three-byte
  // minimum, and ED A0 80 to the surrogate U+D800.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {U'\uFFFD', 1, false};
  }
  return {codePoint, length, true};
}

bool isValid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inInvalidRun = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
      inInvalidRun = false;
    } else if (!inInvalidRun) {
      // A run of invalid bytes becomes a single U+FFFD, and a valid character ends the run: FF FE
      // 41 FF gives a mark, A and another mark.
      out.append("\xEF\xBF\xBD");
      inInvalidRun = true;
    }
    pos += d.length;
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // The lead takes the top bits and each following byte six more: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into text and is valid only as long as its storage.
std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decodeAt(text, begin);
    // An invalid byte counts as content, so trimming stops at it on either side.
    if (!d.valid || !isWhiteSpace(d.codePoint)) break;
    begin += d.length;
  }
  // Walk forward once more and remember where the last non-space character ends.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    pos += d.length;
    // Inner spaces are kept because a later character moves end past them; if all was white space,
    // end stays at begin and the result is empty.
    if (!d.valid || !isWhiteSpace(d.codePoint)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tockwell::utf8
