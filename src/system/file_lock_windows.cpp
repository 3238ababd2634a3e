#include "system/file_lock.h"
#include "system/system_windows.h"

namespace tockwell {
namespace {

// A lock file deleted by its holder may stay, refusing to be opened, until the waiters that still
// have it open have seen that and let go; that takes moments. A refusal that lasts is a real one.
constexpr int kDeletePendingTries = 500;
constexpr DWORD kDeletePendingWaitMs = 10;

bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Whether the file at path is the one held open: not when the holder before deleted it, whether
// its name is gone already or it is only marked for deletion (then it cannot be opened).
bool stillAt(HANDLE held, const std::string& path) {
  const windows::Handle now(
      ::CreateFileW(windows::widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return now.valid() && sameFile(held, now.get());
}

}  // namespace

Status FileLock::lockFile(const std::string& path, End end) {
  release();
  windows::PrivateSecurity security;
  if (security.attributes() == nullptr) {
    return windows::fileError("open", path, ERROR_INVALID_SECURITY_DESCR);
  }
  for (int refused = 0;;) {
    // DELETE access for the deletion on release; FILE_SHARE_DELETE so that a holder can delete the
    // file while others have it open, waiting.
    HANDLE file =
        ::CreateFileW(windows::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) &&
          ++refused < kDeletePendingTries) {
        ::Sleep(kDeletePendingWaitMs);
        continue;
      }
      return windows::fileError("open", path, error);
    }
    handle_ = file;
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      const DWORD error = ::GetLastError();
      close();
      return windows::fileError("lock", path, error);
    }
    if (stillAt(file, path)) {
      if (end == End::Deleted) lockFilePath_ = path;
      return {};
    }
    close();  // the holder before deleted this file on its way out
    refused = 0;
  }
}

void FileLock::release() {
  if (handle_ != nullptr && !lockFilePath_.empty()) {
    // Marked while the lock is still held; the file goes when the last handle to it closes.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle_, FileDispositionInfo, &dispose, sizeof dispose);
  }
  close();
}

void FileLock::close() {
  // Closing the handle drops the lock.
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
  lockFilePath_.clear();
}

}  // namespace tockwell
