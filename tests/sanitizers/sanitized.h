// Whether the tests and the executable they start are built with a sanitizer or run under a
// user-mode emulator, for the few time bounds that cannot hold there as they stand.
#pragma once

#include <chrono>
#include <cstdlib>

namespace tockwell::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A sanitized tockwell spends about 0.2 s of CPU time starting, ten times the plain one; a
// dozen started at once on a busy two-core machine finish seconds late. Bounds on whole runs of
// the executable grow by this much in sanitized builds, so that they still catch a lost deadline.
inline constexpr std::chrono::milliseconds kSanitizerStartSlack{kSanitized ? 5000 : 0};

// Whether the executable runs under qemu-user (test-cross.sh sets TOCKWELL_TEST_EMULATED=1).
inline bool emulated() {
  const char* flag = std::getenv("TOCKWELL_TEST_EMULATED");
  return flag != nullptr && *flag == '1';
}

// Under emulation every instruction of the executable, its TLS set-up and the shell it starts is
// translated: the same bounds grow by this much more. Native runs never get it.
inline std::chrono::milliseconds emulationStartSlack() {
  return std::chrono::milliseconds{emulated() ? 5000 : 0};
}

// The slack for bounds on whole runs of the executable.
inline std::chrono::milliseconds startSlack() {
  return kSanitizerStartSlack + emulationStartSlack();
}

}  // namespace tockwell::testing
