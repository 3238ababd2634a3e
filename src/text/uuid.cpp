/*
 * Converts between UUID text and its 16 bytes: parsing picks the layout by text length, then one
 * shared loop reads the digits, and formatting puts hyphens before the same byte indexes where
 * parsing expects them.
 */
#include "text/uuid.h"

#include "text/ascii.h"

namespace tockwell {
namespace {

// Reads 32 hex digits, skipping a hyphen at each of the four group boundaries when hyphenated.
std::optional<Uuid> parseDigits(std::string_view text, bool hyphenated) {
  Uuid uuid{};
  std::size_t pos = 0;
  // Relies on the caller passing exactly 32 characters, or 36 when hyphenated, which the loop uses
  // up in full.
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int high = ascii::hexValue(text[pos]);
    const int low = ascii::hexValue(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "a7" gives 10 << 4 | 7 = 167.
    uuid[i] = static_cast<unsigned char>(high << 4 | low);
    pos += 2;
  }
  return uuid;
}

}  // namespace

std::optional<Uuid> parseUuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return parseDigits(text, false);
    case 36:
      return parseDigits(text, true);
    case 38:
      return parseDigits(text.substr(1, 36), true);
    // The 9-character prefix plus the 36-character form.
    case 45:
      if (!ascii::equalIgnoringCase(text.substr(0, kUrn.size()), kUrn)) return std::nullopt;
      return parseDigits(text.substr(kUrn.size()), true);
    default:
      return std::nullopt;
  }
}

std::string formatUuid(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    // The bytes are unsigned, so the shift yields an index from 0 to 15.
    text.push_back(kHex[uuid[i] >> 4]);
    text.push_back(kHex[uuid[i] & 0xF]);
  }
  return text;
}

}  // namespace tockwell
