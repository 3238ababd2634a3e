#include "system/directory_lock.h"
#include "system/files.h"
#include "system/system_windows.h"

namespace tockwell {
namespace {

Status missingDirectory(const std::string& dir) {
  return windows::fileError("open", dir, ERROR_PATH_NOT_FOUND);
}

}  // namespace

// A directory cannot carry a byte-range lock on Windows: the lock is the file "NAME.lock" beside
// the directory, a name the caller keeps free of directories of its own (a job name has no "."),
// and which a listing of the parent skips as it skips every file there. It is made only for a
// directory that exists, and is there only while a change holds it or waits for it.
Status DirectoryLock::acquire(const std::string& dir) {
  Result<EntryKind> before = entryKind(dir);
  if (!before) return before.error();
  if (*before != EntryKind::Directory) return missingDirectory(dir);
  if (Status locked = lock_.lockFile(dir + ".lock", FileLock::End::Deleted); !locked) return locked;
  Result<EntryKind> after = entryKind(dir);
  if (!after) return after.error();
  if (*after != EntryKind::Directory) {
    lock_.release();
    return missingDirectory(dir);
  }
  return {};
}

Status DirectoryLock::makePrivate(const std::string& dir) {
  // The directory itself, never what a junction planted under its name points to.
  const windows::Handle handle(
      ::CreateFileW(windows::widePath(dir).c_str(), READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return windows::fileError("open", dir, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(handle.get(), &about)) {
    return windows::fileError("stat", dir, ::GetLastError());
  }
  if ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Error{"job path is not a directory"};
  }
  const windows::PrivateSecurity security;
  if (const DWORD error = security.applyTo(handle.get()); error != ERROR_SUCCESS) {
    return windows::fileError("chmod", dir, error);
  }
  return {};
}

}  // namespace tockwell
