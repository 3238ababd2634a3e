// An exclusive lock on one job, held while the job is installed or removed. Without it two
// installs of one job could each replace some of its files, leaving the URL of one beside the
// record and runner script of the other.
#pragma once

#include <string>

#include "result.h"
#include "system/file_lock.h"

namespace tockwell::jobs {

class JobDirLock {
 public:
  // Waits for the lock of the existing job directory dir; a directory that was removed (or
  // replaced) while this waited is looked up afresh. Fails with the open error, ENOENT when the
  // directory is missing.
  Status acquire(const std::string& dir);

  // Makes the locked directory private: 0700 on POSIX, the private access list on Windows.
  Status makePrivate(const std::string& dir);

 private:
  FileLock lock_;
};

}  // namespace tockwell::jobs
