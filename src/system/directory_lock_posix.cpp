#include <sys/stat.h>

#include <cerrno>

#include "system/directory_lock.h"
#include "system/files.h"

namespace tockwell {

// The lock sits on the directory itself, so nothing extra is put inside it. A directory that was
// removed (or replaced) while this waited is opened afresh.
Status DirectoryLock::acquire(const std::string& dir) {
  while (true) {
    if (Status locked = lock_.lockDirectory(dir); !locked) return locked;
    struct stat held {};
    struct stat now {};
    if (::fstat(lock_.fd(), &held) != 0) return systemError("stat", dir, errno);
    if (::lstat(dir.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      return {};
    }
  }
}

Status DirectoryLock::makePrivate(const std::string& dir) {
  if (::fchmod(lock_.fd(), 0700) != 0) return systemError("chmod", dir, errno);
  return {};
}

}  // namespace tockwell
