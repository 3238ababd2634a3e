#include "base/json_decode.h"

#include <algorithm>
#include <string>

namespace tockwell::json {
namespace {

// The library's messages begin with a tag such as "[json.exception.parse_error.101] "; the
// description after it is what a reader of the error needs.
std::string withoutTag(std::string message) {
  if (const std::size_t tagEnd = message.find("] ");
      !message.empty() && message[0] == '[' && tagEnd != std::string::npos) {
    message.erase(0, tagEnd + 2);
  }
  return message;
}

// Where the library would have stopped had it read the NUL at offset nul as a character: its line
// and its column counted from one, as in the library's own messages.
std::string nulError(std::string_view text, std::size_t nul) {
  const std::size_t lineStart = text.rfind('\n', nul);
  const std::size_t line =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + nul, '\n')) + 1;
  const std::size_t column = lineStart == std::string_view::npos ? nul + 1 : nul - lineStart;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": syntax error while parsing value - unexpected NUL byte; expected end of input";
}

template <class Tree>
Result<Tree> decode(std::string_view text) {
  Tree tree;
  try {
    tree = Tree::parse(text);
  } catch (const typename Tree::exception& e) {
    return Error{withoutTag(e.what())};
  }
  // A NUL inside a string or before the end of the value fails the parse above; one that gets
  // here stands after a complete value, where the reader stopped.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{nulError(text, nul)};
  }
  return tree;
}

}  // namespace

Result<nlohmann::json> decodeTree(std::string_view text) {
  return decode<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> decodeOrderedTree(std::string_view text) {
  return decode<nlohmann::ordered_json>(text);
}

}  // namespace tockwell::json
