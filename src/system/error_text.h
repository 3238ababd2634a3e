// The system's error texts as the client's messages show them: the system's descriptions begin
// with a capital ("No such file or directory"), and the messages carry them in lower case.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace tockwell {

// text with its first letter, when it is an ASCII capital, in lower case.
std::string lowerFirst(std::string text);

// The system's text for an errno value, lower case first: "no such file or directory".
std::string errorText(int errnoValue);

// The kind of failure an errno value tells.
ErrorKind errorKindOf(int errnoValue);

// A platform error as text: the operation, the path and the system's reason, for example
// "open /home/u/.config/x: no such file or directory", with the kind of its errno value.
Error systemError(std::string_view operation, const std::string& path, int errnoValue);

}  // namespace tockwell
