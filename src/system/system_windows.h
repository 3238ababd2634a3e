// Windows only: owned handles, system error texts, and starting a process with exactly the handles
// it should inherit. The process launcher, the run supervisor and the private-file check share it.
#pragma once

#ifndef _WIN32
#error "windows_system.h is for the Windows build"
#endif

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "system/env.h"

namespace tockwell::windows {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The system's text for an error code, on one line, lower-case first letter, without the final
// period: "the system cannot find the file specified".
std::string systemMessage(DWORD code);

// The value of the last variable of that name, compared without regard to case as Windows names
// are ("Path" is PATH), or nothing.
std::optional<std::string> lookupIgnoringCase(const EnvList& env, std::string_view name);

// A file-system error as "OPERATION PATH: reason", carrying the errno value that callers test for
// (ENOENT for a missing file or path, EACCES, EEXIST; EIO for the rest).
Error fileError(std::string_view operation, const std::string& path, DWORD code);

// A UTF-8 path as the wide text of the W functions.
std::wstring widePath(const std::string& path);

// Writes all of data to handle: ERROR_SUCCESS, or the error of the write that failed.
DWORD writeAll(HANDLE handle, std::string_view data);

// The security of the files and directories that hold secrets: full access for the current user,
// SYSTEM and the Administrators, nothing for anybody else, nothing inherited from the parent.
class PrivateSecurity {
 public:
  PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  ~PrivateSecurity();

  // For CreateFileW and CreateDirectoryW; null when the descriptor could not be built, and the
  // creation must then fail rather than fall back to the inherited access list.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
  // Replaces the access list of an open file or directory (opened with WRITE_DAC) with this one.
  DWORD applyTo(HANDLE handle) const;

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

struct StartedProcess {
  Handle process;
  DWORD id = 0;
};

// Starts program with the words as its command line, the environment env, and in, out and err as
// its standard handles (each may be null); the child inherits these handles and no other. flags
// are added to CREATE_UNICODE_ENVIRONMENT. A batch file (".bat", ".cmd") is run by the system's
// cmd.exe with the command line of batchCommandLine, so that every word reaches it literally.
// Fails with the system's text, or with batchCommandLine's when a word cannot reach a batch file
// literally.
Result<StartedProcess> startProcess(const std::string& program,
                                    const std::vector<std::string>& words, const EnvList& env,
                                    HANDLE in, HANDLE out, HANDLE err, DWORD flags);

// An anonymous pipe whose given end (0 read, 1 write) the child may inherit; the other end stays
// with this process.
bool makeInheritablePipe(Handle& readEnd, Handle& writeEnd, int childEnd);

}  // namespace tockwell::windows
