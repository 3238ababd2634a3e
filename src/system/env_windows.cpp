#include <windows.h>

#include <cstdlib>

#include "system/env.h"
#include "system/windows_text.h"

namespace tockwell {

// Read as UTF-16 and given on as UTF-8, so that no value depends on the code page.
EnvList processEnvironment() {
  EnvList env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    env.push_back(windows::toUtf8(reinterpret_cast<const char16_t*>(entry)));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

const char* secureProcessVariable(const char* name) {
  return std::getenv(name);
}

}  // namespace tockwell
