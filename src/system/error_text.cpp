/*
 * Turns an errno value into an Error whose text is for people and whose kind lets callers branch,
 * as removeIfPresent does on NotFound, without parsing that text.
 */
#include "system/error_text.h"

#include <cerrno>
#include <cstring>

namespace tockwell {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string errorText(int errnoValue) {
  return lowerFirst(std::strerror(errnoValue));
}

ErrorKind errorKindOf(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::Exists;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    default:
      return ErrorKind::Other;
  }
}

// The errno value is a parameter, so a caller that cleans up first must save errno before the
// cleanup can overwrite it.
Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  return Error{std::string(operation) + " " + path + ": " + errorText(errnoValue),
               errorKindOf(errnoValue)};
}

}  // namespace tockwell
