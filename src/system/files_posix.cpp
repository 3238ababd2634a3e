/*
 * Reads files up to a size limit and inspects, creates and removes entries, turning failed system
 * calls into error values. Both read functions open first and then check the open descriptor with
 * fstat, so the checks and the bytes concern the same file even if the name is replaced meanwhile;
 * only a failed open is explained by looking at the name again. errno is copied wherever another
 * call could overwrite it before the error is built.
 */
#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/pipe_fds.h"

namespace tockwell {
namespace {

// One byte past the limit is read, so that a longer file is told from one of exactly the limit.
Result<std::string> readAll(int fd, const std::string& path, std::size_t limit,
                            const struct stat& st) {
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  Result<std::string> data = readDescriptor(fd, path, limit + 1, size + 1);
  // With a limit of 10, a file of 11 bytes or more yields 11 and is refused, while one of exactly
  // 10 passes.
  if (data && data->size() > limit) return Error{"file exceeds input limit"};
  return data;
}

// Mode 0600 or 0400 passes; 0640 does not, as 0640 & 077 leaves 040.
bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// Opening must neither wait for a FIFO's writer nor make a terminal the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Error notRegular(const std::string& path) {
  return Error{"open " + path + ": not a regular file"};
}

}  // namespace

Result<std::string> readBoundedFile(const std::string& path, std::size_t limit) {
  Fd file{::open(path.c_str(), kReadFlags)};
  if (file.fd < 0) {
    const int openError = errno;
    // A socket cannot be opened at all; name its kind rather than "no such device or address".
    struct stat st {};
    // This stat follows links, as the open above did, so both speak of the same target.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
    return systemError("open", path, openError);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  return readAll(file.fd, path, limit, st);
}

Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit) {
  using enum PrivateFileFailure;
  // With O_NOFOLLOW a symbolic link as the last element fails to open; the lstat below then sees
  // the link itself and reports NotPrivate.
  Fd file{::open(path.c_str(), kReadFlags | O_NOFOLLOW)};
  if (file.fd < 0) {
    // Built before lstat runs, which would overwrite errno.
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
  Result<std::string> data = readAll(file.fd, path, limit, st);
  if (!data) return PrivateFileError{Unreadable, data.error().text};
  return std::move(data).value();
}

bool isReadable(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

// lstat does not follow links, so a link to a directory is Other, and a dangling link is Other
// rather than Missing.
Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return systemError("lstat", path, errno);
  }
  return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

Result<std::vector<std::string>> directoryEntries(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return systemError("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    // Storing the name may have changed errno, so it is cleared before each call.
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return systemError("readdir", dir, error);
  return names;
}

Status checkSafeDirectory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A directory that does not exist yet passes.
    if (errno == ENOENT) return {};
    return systemError("stat", dir, errno);
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return Error{"unsafe directory " + dir + ": owned by another user"};
  }
  // Mode 0755 passes; 0775 is refused, since 0775 & 022 leaves 020. The sticky bit makes no
  // difference, so 01777 is refused too.
  if ((st.st_mode & 022) != 0) {
    return Error{"unsafe directory " + dir + ": writable by group or others (run: chmod go-w " +
                 dir + ")"};
  }
  return {};
}

Status makeDirectories(const std::string& path, mode_t mode) {
  // Create from the top down so every missing element, not just the last, gets the bits.
  std::size_t end = 1;
  // For "/a/b" the prefixes are "/a" and then "/a/b"; starting the search at 1 skips the leading
  // slash. An empty path skips the loop and fails at the stat below.
  while (end <= path.size()) {
    end = path.find('/', end);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), mode) != 0) {
      const int error = errno;
      struct stat st {};
      // An existing directory may answer with another error than EEXIST, for example on a
      // read-only file system, and is accepted. EEXIST itself may mean a plain file, which the
      // next element or the final check catches.
      if (error != EEXIST && (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return systemError("mkdir", prefix, error);
      }
    }
    ++end;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
  return {};
}

// A missing file is an error, and a symbolic link is removed itself, not its target.
Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

Status removeDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

}  // namespace tockwell
