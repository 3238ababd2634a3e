// Finding the members of a decoded JSON object that a record key names. A member names a key when
// its key is the same text, or the same without regard to case: Unicode simple case folding, which
// for the ASCII keys of records means ASCII letters of either case plus the two characters outside
// ASCII that fold onto an ASCII letter, long s (U+017F) onto s and the Kelvin sign (U+212A) onto k.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tockwell::json {

// Whether the member key names the record key (ASCII, as record keys are).
bool keyNames(std::string_view memberKey, std::string_view recordKey);

// The values of the members that name the record key, in document order. A record field takes each
// in turn, so of two the later decides the value, while any one of the wrong type spoils the
// record. Record keys differ from one another without regard to case, so no member names two
// fields.
std::vector<const nlohmann::ordered_json*> membersNamed(const nlohmann::ordered_json& object,
                                                        std::string_view recordKey);

}  // namespace tockwell::json
