// Text rules of the Windows process interface, kept free of Windows headers so that every build
// tests them: UTF-8 to and from UTF-16, the command line that the C runtime splits back into the
// same argument words, and the sorted UTF-16 environment block of CreateProcessW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tockwell::windows {

// UTF-16 from UTF-8; each invalid UTF-8 run becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// One word of a command line, quoted so that the C runtime's argument splitting (and
// CommandLineToArgvW) gives back exactly the word: backslashes are doubled only before a quote.
std::string quoteArgument(std::string_view word);

// The words joined by single spaces, each quoted by quoteArgument.
std::string commandLine(const std::vector<std::string>& words);

// The environment entries as CreateProcessW takes them: sorted by name without regard to case,
// each ended by a NUL, the block ended by one more NUL. A name may begin with "=" (as in
// "=C:=C:\work", the current directory of drive C).
std::u16string environmentBlock(const std::vector<std::string>& env);

}  // namespace tockwell::windows
