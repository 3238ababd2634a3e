// Standard base64 (RFC 4648 section 4 alphabet, "=" fill, no line breaks), as Kubernetes expects
// the values of a Secret's data map.
#pragma once

#include <string>
#include <string_view>

namespace tockwell {

std::string base64Encode(std::string_view bytes);

}  // namespace tockwell
