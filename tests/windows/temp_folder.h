// A fresh path under the Windows temporary folder for one test: unique to this process and call,
// not yet created.
#pragma once

#include <windows.h>

#include <string>

#include "system/windows_text.h"

namespace tockwell::testing {

inline std::string newTempPath(const std::string& prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  static int made = 0;
  return windows::toUtf8(std::u16string(reinterpret_cast<const char16_t*>(temp), length)) + prefix +
         std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made);
}

}  // namespace tockwell::testing
