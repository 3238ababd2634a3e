/*
 * Turns a program, its words, an environment and three handles into a CreateProcessW call, with
 * the path, text and error conversions that this needs. startProcess first asks launchFor what to
 * run, which puts the system's cmd.exe in place of a batch file, and then names the handles to
 * inherit in an attribute list. Strings are UTF-8 here and become UTF-16 only for the wide calls.
 * An end marked by makeInheritablePipe reaches a child of startProcess only when it is also one of
 * the three handles passed.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "system/error_text.h"
#include "system/system_windows.h"
#include "system/windows_text.h"
#include "text/ascii.h"

namespace tockwell::windows {

std::optional<std::string> lookupIgnoringCase(const EnvList& env, std::string_view name) {
  std::optional<std::string> found;
  for (const std::string& entry : env) {
    // Searching from index 1 allows a name that itself begins with "=": "=C:=C:\dir" splits into
    // "=C:" and "C:\dir".
    const std::size_t equals = entry.find('=', 1);
    if (equals != std::string::npos && ascii::equalIgnoringCase(entry.substr(0, equals), name)) {
      found = entry.substr(equals + 1);
    }
  }
  return found;
}

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast. On failure
  // buffer stays null, which LocalFree accepts.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
  }
  ::LocalFree(buffer);
  // System texts usually end in ".\r\n", so periods and white space are stripped together; line
  // breaks left inside the text become spaces afterwards.
  while (!text.empty() &&
         (std::isspace(static_cast<unsigned char>(text.back())) != 0 || text.back() == '.')) {
    text.pop_back();
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  if (text.empty()) return "system error " + std::to_string(code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

// The errno value that callers test for, for the Windows errors that have one.
int errnoFor(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open without sharing is reported like a denied one.
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

}  // namespace

Error fileError(std::string_view operation, const std::string& path, DWORD code) {
  return Error{std::string(operation) + " " + path + ": " + systemMessage(code),
               errorKindOf(errnoFor(code))};
}

DWORD writeAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so a write is capped at 1 MiB; 2.5 MiB needs at least three
    // rounds.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    if (!::WriteFile(handle, data.data(), want, &n, nullptr)) return ::GetLastError();
    // A write that succeeds with no progress would otherwise repeat forever.
    if (n == 0) return ERROR_WRITE_FAULT;
    data.remove_prefix(n);
  }
  return ERROR_SUCCESS;
}

std::wstring widePath(const std::string& path) {
  // wchar_t has 16 bits on Windows, so the UTF-16 units are copied over unchanged.
  const std::u16string utf16 = toUtf16(path);
  return {utf16.begin(), utf16.end()};
}

namespace {

// The path as CreateProcessW reads it: made full, with the trailing dots and spaces of its name
// dropped, so that "job.bat." is known for the batch file it names.
std::string fullPathName(const std::string& path) {
  const std::wstring wide = widePath(path);
  // This call returns the size with the terminator, the next one the length without it. A length
  // of size or more means the full path grew in between, and the path is then returned as given.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return toUtf8(std::u16string(full.begin(), full.end()));
}

// The system's own cmd.exe, never one found on PATH or in the current directory.
Result<std::string> systemCommandInterpreter() {
  wchar_t directory[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return Error{systemMessage(::GetLastError())};
  return toUtf8(std::u16string(directory, directory + length)) + "\\cmd.exe";
}

// Both strings are still UTF-8; startProcess widens them.
struct Launch {
  std::string application;
  std::string line;
};

// What CreateProcessW gets for the words: the program and the command line the C runtime splits
// back into the words; for a batch file, which Windows would hand to cmd.exe with that line,
// cmd.exe itself with a line that cmd.exe reads back into the same words.
Result<Launch> launchFor(const std::string& program, const std::vector<std::string>& words) {
  // The full path decides whether this is a batch file, but any other program is passed on as
  // given. For a batch file, words must hold at least the command word, which is skipped here
  // because full takes its place.
  const std::string full = fullPathName(program);
  if (!isBatchFile(full)) return Launch{program, commandLine(words)};
  Result<std::string> line =
      batchCommandLine(full, std::vector<std::string>(words.begin() + 1, words.end()));
  if (!line) return line.error();
  Result<std::string> interpreter = systemCommandInterpreter();
  if (!interpreter) return interpreter.error();
  return Launch{*interpreter, *line};
}

}  // namespace

bool makeInheritablePipe(Handle& readEnd, Handle& writeEnd, int childEnd) {
  HANDLE ends[2] = {nullptr, nullptr};
  if (!::CreatePipe(&ends[0], &ends[1], nullptr, 0)) return false;
  // Both ends are owned before the flag is set, so a failure below leaks neither. Without security
  // attributes they start out not inheritable, and only the child's end is changed.
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return ::SetHandleInformation(ends[childEnd], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

Result<StartedProcess> startProcess(const std::string& program,
                                    const std::vector<std::string>& words, const EnvList& env,
                                    HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  Result<Launch> launch = launchFor(program, words);
  if (!launch) return launch.error();
  // Each usable handle is listed once: runTool passes one pipe end as both out and err, so its
  // three arguments give two entries.
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {in, out, err}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }

  // The first call is expected to fail; it only reports how many bytes a list with one attribute
  // takes.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return Error{systemMessage(::GetLastError())};
  }
  // Declared after storage and inherited, so on every return the list is deleted before the memory
  // it uses and points to.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  // Without handles the attribute is left out, and CreateProcessW is told to inherit nothing.
  if (!inherited.empty() && !::UpdateProcThreadAttribute(
                                attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return Error{systemMessage(::GetLastError())};
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, makes the
  // system read lpAttributeList.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;

  const std::u16string application = toUtf16(launch->application);
  // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
  std::u16string line = toUtf16(launch->line);
  std::u16string block = environmentBlock(env);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(reinterpret_cast<LPCWSTR>(application.c_str()),
                        reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE,
                        flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        block.data(), nullptr, &startup.StartupInfo, &info)) {
    return Error{systemMessage(::GetLastError())};
  }
  ::CloseHandle(info.hThread);
  // The caller now owns the process handle and can wait on it; closing it does not end the
  // process.
  return StartedProcess{Handle(info.hProcess), info.dwProcessId};
}

}  // namespace tockwell::windows
