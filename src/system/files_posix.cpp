#include "system/files.h"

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

bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// Opening must neither wait for a FIFO's writer nor make a terminal the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Error notRegular(const std::string& path) {
  return Error{"open " + path + ": not a regular file"};
}

}  // namespace

Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  std::string reason = std::strerror(errnoValue);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error{std::string(operation) + " " + path + ": " + reason, errnoValue};
}

Result<std::string> readBoundedFile(const std::string& path, std::size_t limit) {
  Fd file{::open(path.c_str(), kReadFlags)};
  if (file.fd < 0) {
    const int openError = errno;
    // A socket cannot be opened at all; name its kind rather than "no such device or address".
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
    return systemError("open", path, openError);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  return readAll(file.fd, path, limit);
}

Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit) {
  using enum PrivateFileFailure;
  Fd file{::open(path.c_str(), kReadFlags | O_NOFOLLOW)};
  if (file.fd < 0) {
    const Error error = systemError("open", path, errno);
    // Tell an entry that is not a private regular file from one that is but cannot be opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return PrivateFileError{Missing, systemError("lstat", path, errno).text};
    }
    if (!isPrivateRegular(st)) return PrivateFileError{NotPrivate, "not a private regular file"};
    return PrivateFileError{Unreadable, error.text};
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0)
    return PrivateFileError{Unreadable, systemError("stat", path, errno).text};
  if (!isPrivateRegular(st)) return PrivateFileError{NotPrivate, "not a private regular file"};
  Result<std::string> data = readAll(file.fd, path, limit);
  if (!data) return PrivateFileError{Unreadable, data.error().text};
  return std::move(data).value();
}

}  // namespace tockwell
