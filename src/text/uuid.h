// UUID text forms.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tockwell {

using Uuid = std::array<unsigned char, 16>;

// Accepts the hyphenated 36-character form (hex digits of either case), that form with one extra
// character at each end (as in braces), that form behind "urn:uuid:" (prefix in any case), and 32
// bare hex digits; nothing else.
std::optional<Uuid> parseUuid(std::string_view text);

// The canonical lower-case 8-4-4-4-12 form.
std::string formatUuid(const Uuid& uuid);

}  // namespace tockwell
