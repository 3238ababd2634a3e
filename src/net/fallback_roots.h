// The root certificates built into the executable as the trust store of last resort, for job
// images that carry no CA bundle. Which store is built in is chosen at build time
// (TOCKWELL_FALLBACK_ROOTS): the static executable carries Debian's ca-certificates.
#pragma once

#include <string_view>

namespace tockwell {

// PEM text of the built-in root certificates; empty when the build has none.
std::string_view fallbackRoots();

}  // namespace tockwell
