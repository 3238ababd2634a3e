// ASCII letter case and hexadecimal digits for protocol words, names and tool output. Unlike
// <cctype> nothing here depends on the locale, and bytes from 0x80 up are never letters or digits.
#pragma once

#include <string>
#include <string_view>

namespace tockwell::ascii {

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowerCase(std::string_view text);
std::string upperCase(std::string_view text);

bool equalIgnoringCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case, or -1 when c is not one.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tockwell::ascii
