// The job store on Windows: wide-character paths, the private access list in place of the
// permission bits, and the local application-data folder as the configuration directory.
#include <cerrno>

#include "jobs/job_platform.h"
#include "jobs/job_store.h"
#include "system/files.h"
#include "system/path_rules.h"
#include "system/system_windows.h"
#include "system/windows_text.h"

namespace tockwell::jobs {
namespace {

using windows::fileError;
using windows::widePath;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<EntryKind> entryKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return fileError("lstat", path, error);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Other;
}

Result<std::vector<std::string>> directoryEntries(const std::string& dir) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(widePath(dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return fileError("open", dir, error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
  }
  std::vector<std::string> names;
  do {
    const std::string name = windows::toUtf8(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return fileError("readdir", dir, error);
  return names;
}

Status makeDirectories(const std::string& path, mode_t /*mode*/) {
  windows::PrivateSecurity security;
  if (security.attributes() == nullptr) {
    return fileError("mkdir", path, ERROR_INVALID_SECURITY_DESCR);
  }
  // From the top down so every missing element, not just the last, is private; the drive or
  // share and the separator after it name no directory to create.
  std::size_t root = windowsVolumeLength(path);
  if (root < path.size() && isSeparator(path[root])) ++root;
  for (std::size_t end = root; end <= path.size(); ++end) {
    if (end < path.size() && !isSeparator(path[end])) continue;
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || isSeparator(prefix.back())) continue;
    if (!::CreateDirectoryW(widePath(prefix).c_str(), security.attributes())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS && !isDirectory(prefix)) {
        return fileError("mkdir", prefix, error);
      }
    }
  }
  if (!isDirectory(path)) return fileError("mkdir", path, ERROR_DIRECTORY);
  return {};
}

Status writeNewFile(const std::string& path, std::string_view data, mode_t /*mode*/) {
  windows::PrivateSecurity security;
  if (security.attributes() == nullptr) {
    return fileError("open", path, ERROR_INVALID_SECURITY_DESCR);
  }
  // CREATE_NEW makes a second writer (or a left-over file, or a link planted under the name)
  // fail instead of mixing contents or writing elsewhere.
  windows::Handle file(
      ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return fileError("open", path, ::GetLastError());
  if (const DWORD error = windows::writeAll(file.get(), data); error != ERROR_SUCCESS) {
    file.reset();
    ::DeleteFileW(widePath(path).c_str());
    return fileError("write", path, error);
  }
  if (!::CloseHandle(file.release())) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(widePath(path).c_str());
    return fileError("close", path, error);
  }
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fileError("rename", from + " " + to, ::GetLastError());
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!::DeleteFileW(widePath(path).c_str())) return fileError("remove", path, ::GetLastError());
  return {};
}

Status removeDirectory(const std::string& path) {
  if (!::RemoveDirectoryW(widePath(path).c_str())) {
    return fileError("remove", path, ::GetLastError());
  }
  return {};
}

// The local (not roaming) application data: the URL files hold secrets and the jobs belong to
// this machine, so nothing of them travels with a roaming profile.
Result<std::string> defaultConfigBase(const EnvList& env) {
  const std::optional<std::string> local = windows::lookupIgnoringCase(env, "LOCALAPPDATA");
  if (!local || local->empty()) {
    return Error{"home directory is unknown: LOCALAPPDATA is not set"};
  }
  return *local;
}

Status schedulerAvailable(std::string_view scheduler) {
  if (scheduler == "cron" || scheduler == "systemd") {
    return Error{"the " + std::string(scheduler) + " scheduler is not available on Windows"};
  }
  return {};
}

Result<std::string> clientExecutable() {
  std::u16string buffer(MAX_PATH, u'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer.data()),
                                         static_cast<DWORD>(buffer.size()));
    if (n == 0) return fileError("locate", "the client executable", ::GetLastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows::toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tockwell::jobs
