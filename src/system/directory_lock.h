// An exclusive lock on an existing directory, held while what the directory holds is replaced or
// removed as one change.
#pragma once

#include <string>

#include "result.h"
#include "system/file_lock.h"

namespace tockwell {

class DirectoryLock {
 public:
  // Waits for the lock of the existing directory dir; a directory that was removed (or replaced)
  // while this waited is looked up afresh. Fails with the open error, ENOENT when the directory
  // is missing.
  Status acquire(const std::string& dir);

  // Makes the locked directory private: 0700 on POSIX, the private access list on Windows.
  Status makePrivate(const std::string& dir);

 private:
  FileLock lock_;
};

}  // namespace tockwell
