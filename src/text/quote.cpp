/*
 * Turns arbitrary bytes into one quoted word by decoding a code point at a time and taking the
 * first form that fits, from a raw byte escape through the character itself to hex escapes of
 * growing width.
 */
#include "text/quote.h"

#include <cstdint>

#include "text/printable.h"
#include "text/utf8.h"

namespace tockwell {
namespace {

// Writes the highest digit first and keeps leading zeros: 0x1b with 4 digits gives 001b.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The short escape of an ASCII control character, or nothing.
const char* shortEscape(char32_t c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

}  // namespace

std::string quoteWord(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decodeAt(text, pos);
    const char32_t c = d.codePoint;
    if (!d.valid) {
      out += "\\x";
      // The byte comes from the text because an invalid decode yields only U+FFFD.
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(text.substr(pos, d.length));
    } else if (const char* escape = shortEscape(c)) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else {
      out += c > 0xFFFF ? "\\U" : "\\u";
      appendHex(out, c, c > 0xFFFF ? 8 : 4);
    }
    pos += d.length;
  }
  out += '"';
  return out;
}

}  // namespace tockwell
