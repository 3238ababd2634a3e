/*
 * Takes an exclusive LockFileEx lock over a whole file and keeps the handle for release().
 */
#include "base/windows_system.h"
#include "jobs/file_lock.h"

namespace tockwell::jobs {

Status FileLock::lockFile(const std::string& path) {
  release();
  windows::PrivateSecurity security;
  if (security.attributes() == nullptr) {
    return windows::fileError("open", path, ERROR_INVALID_SECURITY_DESCR);
  }
  HANDLE file =
      ::CreateFileW(windows::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return windows::fileError("open", path, ::GetLastError());
  // Stored before the lock is taken, so that release() also closes the handle when locking fails.
  handle_ = file;
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this call waits for the current holder.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return windows::fileError("lock", path, ::GetLastError());
  }
  return {};
}

void FileLock::release() {
  // Closing the handle drops the lock.
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace tockwell::jobs
