// Which characters print: the rule by which text from outside is escaped before it is shown.
#pragma once

namespace tockwell {

// Whether the code point prints: a letter, mark, number, punctuation or symbol (Unicode general
// categories L, M, N, P and S, as of Unicode 15.0.0), or the ASCII space. Controls, format
// characters, surrogates, private-use and unassigned code points and every separator but U+0020
// do not.
bool isPrintable(char32_t codePoint);

}  // namespace tockwell
