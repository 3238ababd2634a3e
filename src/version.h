// The build's version, the project's (version_number.h is made from it at configure time), and
// the source commit.
#pragma once

#include "version_number.h"

namespace tockwell {

inline constexpr const char* kVersion = TOCKWELL_VERSION_TEXT;
extern const char* const kCommit;  // 40 lower-case hexadecimal digits, recorded at build time

}  // namespace tockwell
