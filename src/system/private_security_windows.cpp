// The access list of the files and directories that hold secrets on Windows: the counterpart of
// the 0600 and 0700 permission bits, and what the private-file check accepts.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "system/system_windows.h"

namespace tockwell::windows {
namespace {

// The current user's SID in its text form ("S-1-5-21-..."), or nothing when it cannot be read.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

PrivateSecurity::PrivateSecurity() {
  const std::wstring user = currentUserSid();
  if (user.empty()) return;
  // Owned by the user, also in an elevated process (whose default owner is the Administrators),
  // so that the private-file check sees the user's own entry as the owner's. Protected ("P"):
  // nothing is inherited from the parent. Full access ("FA") for SYSTEM, the Administrators and
  // the user, handed down to what a directory holds ("OICI").
  const std::wstring sddl =
      L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor_, FALSE};
}

PrivateSecurity::~PrivateSecurity() {
  ::LocalFree(descriptor_);
}

DWORD PrivateSecurity::applyTo(HANDLE handle) const {
  if (descriptor_ == nullptr) return ERROR_INVALID_SECURITY_DESCR;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) {
    return ::GetLastError();
  }
  return ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr);
}

}  // namespace tockwell::windows
