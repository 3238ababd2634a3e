// UUID text forms, against a straightforward reading of the accepted forms, and the round trip
// parse -> format -> parse through every form.
#include <string>

#include "fuzz_check.h"
#include "text/uuid.h"

namespace {

using namespace tockwell;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tests the 36-character form: groups of 8, 4, 4, 4 and 12 hex digits, which put the hyphens at
// offsets 8, 13, 18 and 23. The size test comes first, so the indexing stays in range.
bool hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

// Lowers only A to Z before comparing, so "URN:uuid:" matches as well as "urn:uuid:".
bool startsWithUrnPrefix(std::string_view text) {
  constexpr std::string_view kPrefix = "urn:uuid:";
  if (text.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Picks the form by length alone: 32 is bare digits, 38 is 36 plus one character on each side, 45
// is the 9-character prefix plus 36. Other lengths fall to hyphenated, which refuses all but 36.
bool acceptable(std::string_view text) {
  if (text.size() == 32) {
    for (const char c : text) {
      if (!isHex(c)) return false;
    }
    return true;
  }
  // The outer two characters are not compared, so the oracle takes any pair there, not just
  // braces.
  if (text.size() == 38) return hyphenated(text.substr(1, 36));
  if (text.size() == 45) return startsWithUrnPrefix(text) && hyphenated(text.substr(9));
  return hyphenated(text);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const std::optional<Uuid> uuid = parseUuid(text);
  // Checked in both directions: text wrongly refused fails here just as text wrongly accepted
  // does.
  FUZZ_CHECK(uuid.has_value() == acceptable(text));
  if (!uuid) return 0;

  const std::string canonical = formatUuid(*uuid);
  FUZZ_CHECK(hyphenated(canonical));
  FUZZ_CHECK(canonical.find_first_of("ABCDEF") == std::string::npos);

  std::string bare;
  for (const char c : canonical) {
    if (c != '-') bare += c;
  }
  // Each spelling must parse to the same value, including the mixed-case prefix.
  for (const std::string& form :
       {canonical, upper(canonical), "{" + canonical + "}", "URN:uuid:" + canonical, bare}) {
    const std::optional<Uuid> again = parseUuid(form);
    FUZZ_CHECK(again.has_value() && *again == *uuid);
  }
  return 0;
}
