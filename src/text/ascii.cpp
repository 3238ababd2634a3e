/*
 * Makes case-converted copies through the header's ASCII-only lower and upper, so UTF-8 bytes pass
 * unchanged, and compares texts without copying; different lengths are never equal.
 */
#include "text/ascii.h"

#include <algorithm>

namespace tockwell::ascii {

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace tockwell::ascii
