// An exclusive lock on a file (flock on POSIX, LockFileEx on Windows), held until the object goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace tockwell::jobs {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens the lock file at path, creating it private when it is missing and never through a link,
  // and waits for the lock; any lock held before is released first. Fails with the open or lock
  // error.
  Status lockFile(const std::string& path);
#ifndef _WIN32
  // Opens the directory at path (not through a link) and waits for the lock. Fails with the open
  // error, ENOENT when the directory is missing.
  Status lockDirectory(const std::string& path);
  int fd() const {
    return fd_;
  }
#endif
  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  Status lock(const std::string& path, int flags, mode_t mode);
  int fd_ = -1;
#endif
};

}  // namespace tockwell::jobs
