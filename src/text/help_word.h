// The words that ask a command for its help text; every command tests the same three.
#pragma once

#include <string_view>

namespace tockwell {

inline bool isHelp(std::string_view word) {
  return word == "help" || word == "-h" || word == "--help";
}

}  // namespace tockwell
