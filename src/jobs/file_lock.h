// An exclusive advisory lock (flock) on an open file or directory, held until the object goes.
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

  // Opens path with flags (and mode, when they create it) and waits for the lock; any lock held
  // before is released first. Fails with the open or lock error.
  Status acquire(const std::string& path, int flags, mode_t mode = 0);
  void release();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tockwell::jobs
