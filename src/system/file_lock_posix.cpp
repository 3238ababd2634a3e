#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/file_lock.h"
#include "system/files.h"

namespace tockwell {

Status FileLock::lockFile(const std::string& path, End end) {
  if (Status locked = lock(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); !locked) {
    return locked;
  }
  if (end == End::Deleted) lockFilePath_ = path;
  return {};
}

Status FileLock::lockDirectory(const std::string& path) {
  return lock(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

Status FileLock::lock(const std::string& path, int flags, mode_t mode) {
  release();
  while (true) {
    fd_.fd = ::open(path.c_str(), flags, mode);
    if (fd_.fd < 0) return systemError("open", path, errno);
    while (::flock(fd_.fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        close();
        return systemError("lock", path, error);
      }
    }
    // The open entry keeps its inode number from being reused, so equal numbers mean that path
    // still names what is locked. Otherwise the holder before deleted or replaced it while this
    // waited, and what path names now is opened afresh.
    struct stat held {};
    struct stat now {};
    if (::fstat(fd_.fd, &held) != 0) {
      const int error = errno;
      close();
      return systemError("stat", path, error);
    }
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
      return {};
    }
    close();
  }
}

void FileLock::release() {
  if (fd_.fd >= 0 && !lockFilePath_.empty()) ::unlink(lockFilePath_.c_str());
  close();
}

void FileLock::close() {
  fd_.reset();
  lockFilePath_.clear();
}

}  // namespace tockwell
