// Text rules of the Windows process interface, kept free of Windows headers so that every build
// tests them: UTF-8 to and from UTF-16, the command line that the C runtime splits back into the
// same argument words, the cmd.exe command line that runs a batch file with literal arguments, and
// the sorted UTF-16 environment block of CreateProcessW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

// Whether Windows runs the file at this full path through cmd.exe: its name ends in ".bat" or
// ".cmd", in any case.
bool isBatchFile(std::string_view path);

// The longest command line cmd.exe takes, in UTF-16 units.
inline constexpr std::size_t kBatchLineLimit = 8191;

// The command line for cmd.exe that runs the batch file at script with args, each arriving as one
// literal argument: "cmd.exe /e:ON /v:OFF /d /c" and, in one more pair of quotes, the quoted script
// and the arguments. An argument that is empty, ends in a backslash or holds anything but ASCII
// letters, digits and #$*+-./:?@\_ is quoted; a quote inside is doubled (after doubling the
// backslashes before it), and every "%" is written so that no variable expands. Fails when the
// script or an argument holds a carriage return, a line feed or NUL, which cmd.exe would drop or
// end the command at, when the script holds a quote, or when the line is longer than cmd.exe
// takes.
Result<std::string> batchCommandLine(std::string_view script, const std::vector<std::string>& args);

// The environment entries as CreateProcessW takes them: sorted by name without regard to case,
// each ended by a NUL, the block ended by one more NUL. A name may begin with "=" (as in
// "=C:=C:\work", the current directory of drive C).
std::u16string environmentBlock(const std::vector<std::string>& env);

}  // namespace tockwell::windows
