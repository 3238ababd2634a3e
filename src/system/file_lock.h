// An exclusive lock on a file (flock on POSIX, LockFileEx on Windows), held until the object goes.
// A lock file is there only while the lock is held or waited for: its holder deletes it before
// letting go, and a waiter that is then granted the lock of the deleted file finds another file
// (or none) at the path and starts again with that one, so two holders never hold different files.
#pragma once

#include <sys/types.h>

#include <string>

#include "result.h"
#ifndef _WIN32
#include "system/pipe_fds.h"
#endif

namespace tockwell {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens the lock file at path, creating it private when it is missing and never through a link,
  // and waits for the lock of the file that is at path when the lock is granted; any lock held
  // before is released first. Fails with the open or lock error.
  Status lockFile(const std::string& path);
#ifndef _WIN32
  // Opens the directory at path (not through a link) and waits for the lock of the directory that
  // is at path when the lock is granted; the directory stays. Fails with the open error, ENOENT
  // when the directory is missing.
  Status lockDirectory(const std::string& path);
  int fd() const {
    return fd_.fd;
  }
#endif
  // Deletes the lock file held, then lets go of the lock.
  void release();

 private:
  void close();
  std::string lockFilePath_;  // the lock file held, deleted on release
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  Status lock(const std::string& path, int flags, mode_t mode);
  Fd fd_;
#endif
};

}  // namespace tockwell
