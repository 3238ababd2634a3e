#pragma once

namespace tockwell {

inline constexpr const char* kVersion = "1.3.1";
extern const char* const kCommit;  // 40 lower-case hexadecimal digits, recorded at build time

}  // namespace tockwell
