#pragma once

#include <string_view>

namespace tockwell {

// Whether host (without port or brackets) is a loopback host: "localhost" exactly, or an IPv4 or
// IPv6 literal in 127.0.0.0/8, ::1, or ::ffff:127.0.0.0/104. Names are never resolved.
bool isLoopback(std::string_view host);

}  // namespace tockwell
