// Quoting outside text (command-line words, command names) for messages.
#pragma once

#include <string>
#include <string_view>

namespace tockwell {

// The text in double quotes, every character that does not print escaped with a backslash, so a
// message stays on one line and shows exactly what was given: \" and \\; \a \b \f \n \r \t \v;
// \xhh for the other ASCII controls and for each byte that is not valid UTF-8; \uhhhh or
// \Uhhhhhhhh (lower-case digits) for every other code point that isPrintable refuses.
std::string quoteWord(std::string_view text);

}  // namespace tockwell
