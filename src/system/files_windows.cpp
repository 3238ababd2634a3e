// Files on Windows. A private file is one whose access list lets nobody but its owner, SYSTEM and
// the Administrators read or change it: Windows has no group and other permission bits.
#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>

#include "system/files.h"
#include "system/path_rules.h"
#include "system/system_windows.h"
#include "system/windows_text.h"

namespace tockwell {
namespace {

using windows::fileError;
using windows::Handle;
using windows::widePath;

// The pointer borrows the string's own buffer, so it is valid only while that string lives; a
// temporary lasts until the end of the call it is passed to.
LPCWSTR wide(const std::u16string& text) {
  return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Reads one byte past the limit at most, to tell a file that is too long from one that just fits.
// With a limit of 10000 and a longer file, the reads ask for 8192 and then 1809 bytes; the total
// of 10001 ends the loop and is refused.
Result<std::string> readAll(HANDLE file, const std::string& path, std::size_t limit) {
  std::string data;
  char buf[8192];
  while (data.size() <= limit) {
    const auto want = static_cast<DWORD>(std::min(sizeof buf, limit + 1 - data.size()));
    DWORD n = 0;
    if (!::ReadFile(file, buf, want, &n, nullptr))
      return windows::fileError("read", path, ::GetLastError());
    if (n == 0) break;
    data.append(buf, n);
  }
  if (data.size() > limit) return Error{"file exceeds input limit"};
  return data;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != 0;
}

// Whether an access list grants reading or changing the file to nobody but the owner, SYSTEM and
// the Administrators. A missing list grants everything to everyone.
bool ownerOnly(PSID owner, PACL dacl) {
  if (dacl == nullptr) return false;
  // WRITE_DAC and WRITE_OWNER count as well, because whoever holds them can grant themselves the
  // rest.
  constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                        GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                        WRITE_OWNER;
  // A list that is present but has no entries grants nothing to anyone, so it passes, unlike a
  // missing list.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An inherit-only entry applies to children created later, not to this object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Denials narrow access; any other kind of grant is not understood here, so not trusted.
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      return false;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // An entry that grants none of these rights, such as one for reading attributes alone, may
    // name anyone.
    if ((allowed->Mask & kReadOrChange) == 0) continue;
    // The SID is stored inline at the end of the entry, so the address of SidStart is the address
    // of the SID.
    auto* sid = const_cast<PSID>(static_cast<const void*>(&allowed->SidStart));
    // The owner rights SID stands for whoever owns the file, so it counts as the owner. With a
    // null owner only the well-known SIDs can match.
    const bool trusted =
        (owner != nullptr && ::EqualSid(sid, owner)) || isWellKnown(sid, WinLocalSystemSid) ||
        isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerRightsSid);
    if (!trusted) return false;
  }
  return true;
}

// owner and dacl point into descriptor, the one block that is freed, so they must not be used
// after this object goes. Callers fill it in place; a copy would free the same block twice.
struct SecurityInfo {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~SecurityInfo() { ::LocalFree(descriptor); }
  // The qualified name is needed because this member hides the free function of the same name.
  bool ownerOnly() const { return tockwell::ownerOnly(owner, dacl); }
};

// The handle must have been opened with READ_CONTROL, which readPrivateFile asks for.
bool readSecurity(HANDLE file, SecurityInfo& info) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &info.owner,
                           nullptr, &info.dacl, nullptr, &info.descriptor) == ERROR_SUCCESS;
}

// For a file that could not be opened: whether the entry itself is a private regular file.
bool isPrivateRegularByName(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path));
  // INVALID_FILE_ATTRIBUTES has all bits set, so a failed query is also refused here.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
  SecurityInfo info;
  if (::GetNamedSecurityInfoW(wide(path), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &info.owner,
                              nullptr, &info.dacl, nullptr, &info.descriptor) != ERROR_SUCCESS) {
    return false;
  }
  return info.ownerOnly();
}

// The disk type rules out pipes and consoles; the attributes rule out directories and reparse
// points that were opened as themselves.
bool isRegular(HANDLE file, DWORD attributes) {
  return ::GetFileType(file) == FILE_TYPE_DISK &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// A junction or directory link counts as a directory, since its reparse bit is not looked at.
bool isDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string> readBoundedFile(const std::string& path, std::size_t limit) {
  // Directories open too (backup semantics), so that they are refused as not regular.
  Handle file(::CreateFileW(wide(windows::toUtf16(path)), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return windows::fileError("open", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(file.get(), &about)) {
    return windows::fileError("stat", path, ::GetLastError());
  }
  if (!isRegular(file.get(), about.dwFileAttributes)) {
    return Error{"open " + path + ": not a regular file"};
  }
  return readAll(file.get(), path, limit);
}

Result<std::string, PrivateFileError> readPrivateFile(const std::string& path, std::size_t limit) {
  using enum PrivateFileFailure;
  // This local hides the widePath function for the rest of the body.
  const std::u16string widePath = windows::toUtf16(path);
  // The entry itself, never what a link or junction points to; a directory opens too, so that
  // it is told apart from a file that cannot be read.
  Handle file(::CreateFileW(wide(widePath), GENERIC_READ | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    // Taken first, because the attribute queries below replace the thread's last error.
    const DWORD code = ::GetLastError();
    const Error error = windows::fileError("open", path, code);
    if (::GetFileAttributesW(wide(widePath)) == INVALID_FILE_ATTRIBUTES) {
      return PrivateFileError{Missing, error.text};
    }
    // Only an entry that passes the private check by name is reported as Unreadable, for example
    // one that another process holds open without sharing.
    if (!isPrivateRegularByName(widePath)) {
      return PrivateFileError{NotPrivate, "not a private regular file"};
    }
    return PrivateFileError{Unreadable, error.text};
  }
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(file.get(), &about)) {
    return PrivateFileError{Unreadable, windows::fileError("stat", path, ::GetLastError()).text};
  }
  SecurityInfo security;
  // The order matters: readSecurity fills the owner and list that ownerOnly judges. A file whose
  // security cannot be read is reported as NotPrivate.
  if (!isRegular(file.get(), about.dwFileAttributes) || !readSecurity(file.get(), security) ||
      !security.ownerOnly()) {
    return PrivateFileError{NotPrivate, "not a private regular file"};
  }
  Result<std::string> data = readAll(file.get(), path, limit);
  if (!data) return PrivateFileError{Unreadable, data.error().text};
  return std::move(data).value();
}

bool isReadable(const std::string& path) {
  // Mode 4 asks for read permission, but the access list is not consulted, so opening the file can
  // still fail.
  return ::_waccess(widePath(path).c_str(), 4) == 0;
}

Result<EntryKind> entryKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // The first code means the last element is absent, the second that a directory on the way to
    // it is; both count as Missing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return fileError("lstat", path, error);
  }
  // Tested before the directory bit because a junction carries both, and a link is Other whatever
  // it leads to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Other;
}

Result<std::vector<std::string>> directoryEntries(const std::string& dir) {
  WIN32_FIND_DATAW found{};
  // The search takes a pattern, not a directory, hence the added "\*".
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
  // The loop ends both at the last entry and on failure. The code is read before FindClose can
  // replace it, and only ERROR_NO_MORE_FILES means the list is complete.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return fileError("readdir", dir, error);
  return names;
}

Status makeDirectories(const std::string& path, mode_t /*mode*/) {
  windows::PrivateSecurity security;
  // Without the private access list nothing is created, rather than directories that inherit their
  // parent's access.
  if (security.attributes() == nullptr) {
    return fileError("mkdir", path, ERROR_INVALID_SECURITY_DESCR);
  }
  // From the top down so every missing element, not just the last, is private; the drive or
  // share and the separator after it name no directory to create.
  std::size_t root = windowsVolumeLength(path);
  if (root < path.size() && isSeparator(path[root])) ++root;
  // For "C:\a\b" the root is 3, and the prefixes created are "C:\a" and "C:\a\b".
  for (std::size_t end = root; end <= path.size(); ++end) {
    if (end < path.size() && !isSeparator(path[end])) continue;
    const std::string prefix = path.substr(0, end);
    // Skips the empty prefix and those ending in a separator, which come from doubled or trailing
    // separators or a bare root.
    if (prefix.empty() || isSeparator(prefix.back())) continue;
    if (!::CreateDirectoryW(widePath(prefix).c_str(), security.attributes())) {
      const DWORD error = ::GetLastError();
      // An element that already exists keeps its own access list. If it is a file instead of a
      // directory, a later element or the final check fails.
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
  Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, security.attributes(),
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file.valid()) return fileError("open", path, ::GetLastError());
  if (const DWORD error = windows::writeAll(file.get(), data); error != ERROR_SUCCESS) {
    // The file was opened without sharing, so it must be closed before it can be deleted by name.
    // Deleting it keeps a partial file from blocking the next CREATE_NEW.
    file.reset();
    ::DeleteFileW(widePath(path).c_str());
    return fileError("write", path, error);
  }
  // Closed by hand so that a failure to close is seen; release gives the handle up first, so that
  // it is not closed a second time.
  if (!::CloseHandle(file.release())) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(widePath(path).c_str());
    return fileError("close", path, error);
  }
  return {};
}

// An existing target file is replaced. Copying is not allowed as a fallback, so a move to another
// volume fails, and write-through delays the return until the move has reached the disk.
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

// Only an empty directory can be removed; one with entries is an error.
Status removeDirectory(const std::string& path) {
  if (!::RemoveDirectoryW(widePath(path).c_str())) {
    return fileError("remove", path, ::GetLastError());
  }
  return {};
}

Result<std::string> runningExecutable() {
  std::u16string buffer(MAX_PATH, u'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer.data()),
                                         static_cast<DWORD>(buffer.size()));
    if (n == 0) return fileError("locate", "the client executable", ::GetLastError());
    // A path that does not fit is cut and the buffer size returned, so n equal to the size means
    // trying again with twice the room: 260, then 520. On success n leaves out the terminating
    // null.
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows::toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The owner and mode bit tests made on POSIX have no counterpart here, so every path passes, even
// a missing one.
Status checkSafeDirectory(const std::string& /*dir*/) {
  return {};
}

}  // namespace tockwell
