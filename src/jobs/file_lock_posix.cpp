/*
 * Takes a blocking exclusive flock on a file or a directory; the two entry points differ only in
 * their open flags.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "jobs/file_lock.h"

namespace tockwell::jobs {

Status FileLock::lockFile(const std::string& path) {
  return lock(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

Status FileLock::lockDirectory(const std::string& path) {
  return lock(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

Status FileLock::lock(const std::string& path, int flags, mode_t mode) {
  release();
  fd_ = ::open(path.c_str(), flags, mode);
  if (fd_ < 0) return systemError("open", path, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal can interrupt the wait, so EINTR tries again; after another error fd_ stays open
    // until release().
    if (errno != EINTR) return systemError("lock", path, errno);
  }
  return {};
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tockwell::jobs
