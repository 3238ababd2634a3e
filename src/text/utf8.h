// UTF-8 decoding, validation and repair, and Unicode White_Space trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tockwell::utf8 {

struct Decoded {
  char32_t codePoint = 0;  // U+FFFD when invalid
  std::size_t length = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the sequence that starts at text[pos]. Overlong forms, surrogates and code points above
// U+10FFFF are invalid, and so is a sequence cut short by the end of text.
Decoded decodeAt(std::string_view text, std::size_t pos);

bool isValid(std::string_view text);

// Replaces every run of bytes that do not form valid UTF-8 with one U+FFFD.
std::string repair(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append(std::string& out, char32_t codePoint);

// Whether the code point has the Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);

// The text without leading and trailing White_Space characters. Invalid bytes are not white space.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace tockwell::utf8
