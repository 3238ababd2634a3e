#include <sys/stat.h>

#include <cerrno>

#include "system/directory_lock.h"
#include "system/files.h"

namespace tockwell {

// The lock sits on the directory itself, so nothing extra is put inside it; the file lock opens a
// directory that was removed (or replaced) while it waited afresh.
Status DirectoryLock::acquire(const std::string& dir) {
  return lock_.lockDirectory(dir);
}

Status DirectoryLock::makePrivate(const std::string& dir) {
  if (::fchmod(lock_.fd(), 0700) != 0) return systemError("chmod", dir, errno);
  return {};
}

}  // namespace tockwell
