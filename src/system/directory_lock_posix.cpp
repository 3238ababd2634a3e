#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system/directory_lock.h"
#include "system/files.h"
#include "system/pipe_fds.h"

namespace tockwell {
namespace {

constexpr mode_t kPermissionBits = 07777;

std::string inside(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

}  // namespace

Error permissionsNotKept(const std::string& path, mode_t wanted, mode_t kept) {
  char modes[32];
  std::snprintf(modes, sizeof modes, "%04o instead of %04o", static_cast<unsigned>(kept),
                static_cast<unsigned>(wanted));
  return Error{path + ": the file system does not keep permissions (" + modes + ")"};
}

// The lock sits on the directory itself, so nothing extra is put inside it; the file lock opens a
// directory that was removed (or replaced) while it waited afresh.
Status DirectoryLock::acquire(const std::string& dir) {
  dir_ = dir;
  return lock_.lockDirectory(dir);
}

Status DirectoryLock::makePrivate() {
  if (::fchmod(lock_.fd(), 0700) != 0) return systemError("chmod", dir_, errno);
  struct stat st {};
  if (::fstat(lock_.fd(), &st) != 0) return systemError("stat", dir_, errno);
  if (st.st_uid != ::geteuid())
    return Error{"unsafe directory " + dir_ + ": owned by another user"};
  if ((st.st_mode & kPermissionBits) != 0700) {
    return permissionsNotKept(dir_, 0700, st.st_mode & kPermissionBits);
  }
  return {};
}

Status DirectoryLock::replaceFile(std::string_view name, std::string_view data, mode_t mode) {
  const std::string temp = std::string(name) + ".new";
  const std::string tempPath = inside(dir_, temp);
  // O_EXCL makes a second writer (or a left-over file, or a link planted under the name) fail
  // instead of mixing contents or writing elsewhere.
  Fd file{::openat(lock_.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode)};
  if (file.fd < 0) return systemError("open", tempPath, errno);
  const auto discard = [&](const Error& error) {
    file.reset();
    ::unlinkat(lock_.fd(), temp.c_str(), 0);
    return error;
  };
  // The bits asked for whatever the umask, and only where the file system keeps them.
  struct stat st {};
  if (::fchmod(file.fd, mode) != 0) return discard(systemError("chmod", tempPath, errno));
  if (::fstat(file.fd, &st) != 0) return discard(systemError("stat", tempPath, errno));
  if ((st.st_mode & kPermissionBits) != mode) {
    return discard(permissionsNotKept(tempPath, mode, st.st_mode & kPermissionBits));
  }
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(file.fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(systemError("write", tempPath, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(file.release()) != 0) return discard(systemError("close", tempPath, errno));
  if (::renameat(lock_.fd(), temp.c_str(), lock_.fd(), std::string(name).c_str()) != 0) {
    const int error = errno;
    ::unlinkat(lock_.fd(), temp.c_str(), 0);
    return systemError("rename", tempPath + " " + inside(dir_, name), error);
  }
  // After a successful rename the ".new" name may already belong to another writer: leave it.
  return {};
}

Status DirectoryLock::removeFile(std::string_view name) {
  if (::unlinkat(lock_.fd(), std::string(name).c_str(), 0) != 0) {
    return systemError("remove", inside(dir_, name), errno);
  }
  return {};
}

}  // namespace tockwell
