// Whether the tests and the executable they start are built with a sanitizer, for the few time
// bounds that cannot hold there as they stand.
#pragma once

#include <chrono>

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

}  // namespace tockwell::testing
