// Files on Windows. A private file is one whose access list lets nobody but its owner, SYSTEM and
// the Administrators read or change it: Windows has no group and other permission bits.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>

#include "system/files.h"
#include "system/system_windows.h"
#include "system/windows_text.h"

namespace tockwell {
namespace {

using windows::Handle;

LPCWSTR wide(const std::u16string& text) {
  return reinterpret_cast<LPCWSTR>(text.c_str());
}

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
  constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                        GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                        WRITE_OWNER;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Denials narrow access; any other kind of grant is not understood here, so not trusted.
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      return false;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReadOrChange) == 0) continue;
    auto* sid = const_cast<PSID>(static_cast<const void*>(&allowed->SidStart));
    const bool trusted =
        (owner != nullptr && ::EqualSid(sid, owner)) || isWellKnown(sid, WinLocalSystemSid) ||
        isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerRightsSid);
    if (!trusted) return false;
  }
  return true;
}

struct SecurityInfo {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~SecurityInfo() { ::LocalFree(descriptor); }
  bool ownerOnly() const { return tockwell::ownerOnly(owner, dacl); }
};

bool readSecurity(HANDLE file, SecurityInfo& info) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &info.owner,
                           nullptr, &info.dacl, nullptr, &info.descriptor) == ERROR_SUCCESS;
}

// For a file that could not be opened: whether the entry itself is a private regular file.
bool isPrivateRegularByName(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path));
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
  SecurityInfo info;
  if (::GetNamedSecurityInfoW(wide(path), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &info.owner,
                              nullptr, &info.dacl, nullptr, &info.descriptor) != ERROR_SUCCESS) {
    return false;
  }
  return info.ownerOnly();
}

bool isRegular(HANDLE file, DWORD attributes) {
  return ::GetFileType(file) == FILE_TYPE_DISK &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

Error systemError(std::string_view operation, const std::string& path, int errnoValue) {
  std::string reason = std::strerror(errnoValue);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error{std::string(operation) + " " + path + ": " + reason, errnoValue};
}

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
  const std::u16string widePath = windows::toUtf16(path);
  // The entry itself, never what a link or junction points to; a directory opens too, so that
  // it is told apart from a file that cannot be read.
  Handle file(::CreateFileW(wide(widePath), GENERIC_READ | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    const Error error = windows::fileError("open", path, code);
    if (::GetFileAttributesW(wide(widePath)) == INVALID_FILE_ATTRIBUTES) {
      return PrivateFileError{Missing, error.text};
    }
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
  if (!isRegular(file.get(), about.dwFileAttributes) || !readSecurity(file.get(), security) ||
      !security.ownerOnly()) {
    return PrivateFileError{NotPrivate, "not a private regular file"};
  }
  Result<std::string> data = readAll(file.get(), path, limit);
  if (!data) return PrivateFileError{Unreadable, data.error().text};
  return std::move(data).value();
}

}  // namespace tockwell
