// Content-type values. An accepted value is checked for its normal form, then written back with
// every parameter as a plain quoted string and parsed again, which must give the same result.
#include <string>

#include "fuzz_check.h"
#include "note/content_type.h"
#include "text/utf8.h"

namespace {

using namespace tockwell;
using namespace tockwell::heartbeat;

// Takes printable ASCII without separators or capitals. The caller splits a media type at its
// first slash, and a second slash fails here because the slash is among the separators.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // As a signed char, a byte from 0x80 up would be negative and the range test would misread it.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
      return false;
    }
    if (c >= 'A' && c <= 'Z') return false;  // folded to lower case
  }
  return true;
}

// A backslash goes before quotes, backslashes, DEL and control characters other than tab, so a"b
// is written as "a\"b". Bytes from 0x80 up pass unescaped.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || (byte < 0x20 && c != '\t') || byte == 0x7F) out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const Result<ContentType> parsed = parseContentType(fuzz::asText(data, size));
  if (!parsed) {
    FUZZ_CHECK(parsed.error().text == "malformed content type");
    return 0;
  }

  const std::string& media = parsed->mediaType;
  const std::size_t slash = media.find('/');
  // Without a slash, find gives npos and substr takes the whole text, which must then be a single
  // token.
  FUZZ_CHECK(isToken(media.substr(0, slash)));
  if (slash != std::string::npos) FUZZ_CHECK(isToken(media.substr(slash + 1)));
  for (const auto& [name, value] : parsed->params) {
    // An asterisk passes isToken, so it needs its own test.
    FUZZ_CHECK(isToken(name) && name.find('*') == std::string::npos);
    FUZZ_CHECK(value.empty() || !utf8::trimWhiteSpace(value).empty());
  }

  std::string written = media;
  for (const auto& [name, value] : parsed->params) written += "; " + name + "=" + quoted(value);
  const Result<ContentType> again = parseContentType(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->mediaType == media && again->params == parsed->params);
  return 0;
}
