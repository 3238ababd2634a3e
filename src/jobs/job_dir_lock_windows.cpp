#include "base/windows_system.h"
#include "jobs/job_dir_lock.h"
#include "jobs/job_store.h"

namespace tockwell::jobs {

// A directory cannot carry a byte-range lock on Windows: the lock is the file "NAME.lock" beside
// the job directory in the job root, where no job directory can have that name (a job name has
// no "."), and which job list skips as it skips every file there. It stays when the job is
// removed.
Status JobDirLock::acquire(const std::string& dir) {
  return lock_.lockFile(dir + ".lock");
}

Status makePrivateDirectory(const std::string& dir, JobDirLock& lock) {
  if (Status made = makeDirectories(dir, 0700); !made) return made;
  if (Status locked = lock.acquire(dir); !locked) return locked;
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

}  // namespace tockwell::jobs
