// Reading files with a bound, and the private files that hold secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace tockwell {

// A platform error as text: the operation, the path and the system's reason, for example
// "open /home/u/.config/x: no such file or directory". code is the errno value.
Error systemError(std::string_view operation, const std::string& path, int errnoValue);

// Every file is read through the two readers below. Each opens the file once, without blocking
// (a FIFO never holds the client up) and without taking a terminal as the controlling one, checks
// on that descriptor that it is a regular file, and only then reads it: a FIFO, socket, device or
// directory is refused, never read.

// Reads a whole regular file of at most limit bytes, following symbolic links; a longer file fails
// with "file exceeds input limit", any other kind of file with "open PATH: not a regular file".
// Open and read failures are returned as system errors.
Result<std::string> readBoundedFile(const std::string& path, std::size_t limit);

// How reading a private file failed: the entry cannot be examined (Missing: it does not exist, or a
// directory on its path cannot be searched; the text is the system error); it is a link, not a
// regular file, or open to group or others (NotPrivate); or a private regular file could not be
// opened or read, or is too large (Unreadable).
enum class PrivateFileFailure { Missing, NotPrivate, Unreadable };
struct PrivateFileError {
  PrivateFileFailure kind;
  std::string text;
};

// Reads a private regular file (no permission for group or others) of at most limit bytes. A
// symbolic link is refused, not followed.
Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit);

}  // namespace tockwell
