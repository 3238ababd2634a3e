// The file system: reading files with a bound, the private files that hold secrets, examining,
// listing, creating and removing entries, and the running executable's own path. Errors carry the
// operation, the path and the system's reason (systemError).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "system/error_text.h"

namespace tockwell {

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

// Reads at most limit bytes from the open descriptor fd, stopping at end of input; name is the
// path that read errors give. Room for expected bytes is made up front (a file's size: growing
// the text piece by piece would copy a large file several times over, into fresh memory each time).
Result<std::string> readDescriptor(int fd, const std::string& name, std::size_t limit,
                                   std::size_t expected = 0);

// Whether this process may read the file at path.
bool isReadable(const std::string& path);

enum class EntryKind { Missing, Directory, Other };

// What path names, never following a final link: a link (or a Windows reparse point), even one
// to a directory, is Other. Errors other than absence are returned.
Result<EntryKind> entryKind(const std::string& path);

// The names in a directory, "." and ".." left out, in no particular order. A missing directory
// fails with the code ENOENT.
Result<std::vector<std::string>> directoryEntries(const std::string& dir);

// Whether dir, where it exists, is one that only this user (or root) controls: owned by this user
// or root, and writable by nobody else (an access list that grants another user or group write
// shows in the group bits, which are then its mask). A directory above secrets and runnable files
// must be such, or another user could swap what it holds. A missing dir passes. Windows: nothing
// is checked (the private access list of what the client makes stands in).
Status checkSafeDirectory(const std::string& dir);

// Creates path and every missing parent with the given permission bits (on Windows the private
// access list); existing directories are left as they are.
Status makeDirectories(const std::string& path, mode_t mode);

#ifdef _WIN32
// Windows has no descriptor of a directory to write relative to: DirectoryLock replaces a file
// with these. (On POSIX it writes relative to the locked directory's descriptor.)
// Creates path exclusively (never through a reparse point) with the private access list and writes
// data to it. On a write or close failure the file is removed.
Status writeNewFile(const std::string& path, std::string_view data, mode_t mode);

// Renames from to to, replacing to in one step.
Status replaceFile(const std::string& from, const std::string& to);
#endif

Status removeFile(const std::string& path);

// A removal's status, where finding its target already gone counts as done.
Status removeIfPresent(Status removed);
Status removeDirectory(const std::string& path);

// The absolute path of the running executable, as the operating system reports it.
Result<std::string> runningExecutable();

}  // namespace tockwell
