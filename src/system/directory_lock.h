// An exclusive lock on an existing directory, held while what the directory holds is replaced or
// removed as one change. The locked directory stays open, and the files in it are written and
// removed relative to it (on POSIX through its descriptor): swapping its path for a link or for
// another directory afterwards changes nothing about where they go.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "result.h"
#include "system/file_lock.h"

namespace tockwell {

class DirectoryLock {
 public:
  // Waits for the lock of the existing directory dir (never through a link); a directory that was
  // removed (or replaced) while this waited is looked up afresh. Fails with the open error,
  // ENOENT when the directory is missing.
  Status acquire(const std::string& dir);

  // Makes the locked directory private: 0700 on POSIX, the private access list on Windows. On
  // POSIX it must belong to this user, and its file system must keep the bits.
  Status makePrivate();

  // Replaces the file name in the locked directory in one step: name + ".new", created exclusively
  // (never through a link) with the permission bits given (on Windows the private access list)
  // and checked to have kept them, is written and renamed over name. A left-over ".new" makes the
  // write fail and is left alone.
  Status replaceFile(std::string_view name, std::string_view data, mode_t mode);

  // Removes the file name from the locked directory; a missing one fails with the code ENOENT.
  Status removeFile(std::string_view name);

 private:
  FileLock lock_;
  std::string dir_;
};

// The error of a file or directory whose file system did not keep the permission bits it was given
// (vfat, CIFS and other mounts that ignore chmod): a private file there would be readable by all.
Error permissionsNotKept(const std::string& path, mode_t wanted, mode_t kept);

}  // namespace tockwell
