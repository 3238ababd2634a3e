/*
 * Reads files into strings under a size limit and turns failures into errors. Both public readers
 * open a descriptor, let Fd close it on every return path, and share readAll for the bounded loop.
 * The private reader also checks type and mode between opening and reading, and sorts its failures
 * into two kinds.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tockwell {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks for up to one byte more than limit, which tells a full file from one too long. With limit
// 10, a 10-byte file gives 10 bytes and then end of file, while an 11-byte file reaches size 11
// and fails.
Result<std::string> readAll(int fd, const std::string& path, std::size_t limit) {
  std::string data;
  char buf[8192];
  while (data.size() <= limit) {
    const std::size_t want = std::min(sizeof buf, limit + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (data.size() > limit) return Error{"file exceeds input limit"};
  return data;
}

// Octal 077 covers all group and other bits: 0600 passes, 0640 leaves 040 and fails.
bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

}  // namespace

Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  std::string reason = std::strerror(errnoValue);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error{std::string(operation) + " " + path + ": " + reason, errnoValue};
}

Result<std::string> readBoundedFile(const std::string& path, std::size_t limit) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return systemError("open", path, errno);
  return readAll(file.fd, path, limit);
}

Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit) {
  using enum PrivateFileFailure;
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    // Built before lstat, which may overwrite errno.
    const Error error = systemError("open", path, errno);
    // Tell an entry that is not a private regular file from one that is but cannot be opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !isPrivateRegular(st)) {
      return PrivateFileError{NotPrivate, error.text};
    }
    return PrivateFileError{Unreadable, error.text};
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0)
    return PrivateFileError{Unreadable, systemError("stat", path, errno).text};
  if (!isPrivateRegular(st)) return PrivateFileError{NotPrivate, "not a private regular file"};
  Result<std::string> data = readAll(file.fd, path, limit);
  if (!data) return PrivateFileError{Unreadable, data.error().text};
  return std::move(data).value();
}

}  // namespace tockwell
