// An exclusive lock on one job, held while the job is installed or removed. Without it two
// installs of one job could each replace some of its files, leaving the URL of one beside the
// record and runner script of the other.
#pragma once

#include <string>

#include "base/result.h"
#include "jobs/file_lock.h"

namespace tockwell::jobs {

class JobDirLock {
 public:
  // Waits for the lock of the job directory dir. Fails with the open error, ENOENT when the job
  // directory (or, on Windows, the job root) is missing.
  Status acquire(const std::string& dir);

 private:
  friend Status makePrivateDirectory(const std::string& dir, JobDirLock& lock);
  FileLock lock_;
};

// Creates the job directory (and its missing parents), locks it and makes it private: 0700 on
// POSIX, the private access list on Windows, whether or not it existed before.
Status makePrivateDirectory(const std::string& dir, JobDirLock& lock);

}  // namespace tockwell::jobs
