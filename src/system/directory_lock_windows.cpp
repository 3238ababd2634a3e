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
  dir_ = dir;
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

Status DirectoryLock::makePrivate() {
  const std::string& dir = dir_;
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

Error permissionsNotKept(const std::string& path, mode_t /*wanted*/, mode_t /*kept*/) {
  return Error{path + ": the file system does not keep permissions"};
}

// Windows has no descriptor of a directory to work relative to; the junction check of
// makePrivate and the exclusive, reparse-point-refusing creation of each file stand in for it.
Status DirectoryLock::replaceFile(std::string_view name, std::string_view data, mode_t mode) {
  const std::string path = dir_ + "\\" + std::string(name);
  const std::string temp = path + ".new";
  if (Status written = writeNewFile(temp, data, mode); !written) return written;
  if (Status replaced = tockwell::replaceFile(temp, path); !replaced) {
    (void)tockwell::removeFile(temp);
    return replaced;
  }
  return {};
}

Status DirectoryLock::removeFile(std::string_view name) {
  return tockwell::removeFile(dir_ + "\\" + std::string(name));
}

}  // namespace tockwell
