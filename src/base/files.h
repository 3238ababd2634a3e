// Reading files with a bound, and the private files that hold secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tockwell {

// A platform error as text: the operation, the path and the system's reason, for example
// "open /home/u/.config/x: no such file or directory". code is the errno value.
Error systemError(std::string_view operation, const std::string& path, int errnoValue);

// Reads a whole file of at most limit bytes; a longer file fails with "file exceeds input limit".
// Open and read failures are returned as system errors.
Result<std::string> readBoundedFile(const std::string& path, std::size_t limit);

// How reading a private file failed: the entry is missing, a link, not a regular file, or open to
// group or others (NotPrivate); or a private regular file could not be opened or read, or is too
// large (Unreadable).
enum class PrivateFileFailure { NotPrivate, Unreadable };
struct PrivateFileError {
  PrivateFileFailure kind;
  std::string text;
};

// Opens the file once, without following a final symbolic link and without blocking (a FIFO never
// holds the client up), checks type and mode on that descriptor, and reads at most limit bytes
// from it.
Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit);

}  // namespace tockwell
