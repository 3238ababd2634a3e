/*
 * Arguments come from the process's own UTF-16 command line, so those passed to main go unused,
 * and the three standard streams are switched to binary mode.
 */
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "system/entry_point.h"
#include "system/windows_text.h"

namespace tockwell {

std::vector<std::string> programArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return args;
  // Word 0 is the program name: three words give two arguments.
  for (int i = 1; i < count; ++i) {
    args.push_back(windows::toUtf8(reinterpret_cast<const char16_t*>(words[i])));
  }
  ::LocalFree(static_cast<HLOCAL>(words));
  return args;
}

void prepareProcess() {}

void useBinaryStandardStreams() {
  for (FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace tockwell
