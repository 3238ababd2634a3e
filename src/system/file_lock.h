// An exclusive lock on a file (flock on POSIX, LockFileEx on Windows), held until the object goes.
// A shared lock file stays where it is, so that a process that locks it the plain way (an earlier
// release, or any tool that opens it and takes the lock) is excluded too. A lock file that belongs
// to one thing (a job) may instead be deleted by its holder before it lets go: a waiter that is
// then granted the lock of the deleted file finds another file (or none) at the path and starts
// again with that one, so two holders never hold different files.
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
  enum class End { Kept, Deleted };  // what becomes of the lock file when the lock is let go
  Status lockFile(const std::string& path, End end = End::Kept);
#ifndef _WIN32
  // Opens the directory at path (not through a link) and waits for the lock of the directory that
  // is at path when the lock is granted; the directory stays. Fails with the open error, ENOENT
  // when the directory is missing.
  Status lockDirectory(const std::string& path);
  int fd() const {
    return fd_.fd;
  }
#endif
  // Deletes the lock file held where it is to be deleted, then lets go of the lock.
  void release();

 private:
  void close();
  std::string lockFilePath_;  // the lock file held that is deleted on release
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  Status lock(const std::string& path, int flags, mode_t mode);
  Fd fd_;
#endif
};

}  // namespace tockwell
