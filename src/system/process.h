// The one way the client starts a process, for the wrapped command and for the outside tools
// (crontab, systemctl, kubectl) alike: a program found by findExecutable, an argument vector and
// no shell, a whole environment, given or inherited standard streams, the signal dispositions and
// mask the client itself was started with (starting_signals.h), and no descriptor of the client's
// own (its connection to the service, its pipes).
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "system/descriptor_list.h"
#include "system/env.h"
#ifdef _WIN32
#include "system/system_windows.h"
#else
#include <sys/types.h>
#endif

namespace tockwell {

#ifdef _WIN32
using StreamEnd = HANDLE;
inline constexpr StreamEnd kOwnStream =
    nullptr;  // none (a Windows child gets only what it is given)
using StartedProcess = windows::StartedProcess;
#else
using StreamEnd = int;
inline constexpr StreamEnd kOwnStream = -1;  // the client's own stream
struct StartedProcess {
  pid_t id = -1;
};
#endif

struct ProcessSpec {
  std::string program;             // the path to execute
  std::vector<std::string> words;  // its argument vector, the command word first
  EnvList env;                     // its whole environment
  StreamEnd in = kOwnStream;       // its standard input
  StreamEnd out = kOwnStream;      // its standard output
  StreamEnd err = kOwnStream;      // its standard error (may equal out)
  // POSIX: the descriptors above 2 that stay open for it (every other one closes); nothing leaves
  // them as they are. Windows: unused, the child inherits its three handles and no other.
  DescriptorList inherited = std::vector<int>{};
#ifdef _WIN32
  DWORD flags = 0;  // added to the creation flags
#endif
};

// Starts the process; fails with the system's text for why it could not be executed, in lower
// case ("exec format error").
Result<StartedProcess> startProcess(const ProcessSpec& spec);

// The one report of a command that could not be started: "exec: ", the quoted command word, ": "
// and the reason.
Error execFailure(const std::string& word, const std::string& reason);

// The program a command word names on env's PATH (findExecutable), or its execFailure.
Result<std::string> findProgram(const std::string& word, const EnvList& env);

// One run of an outside tool: found on the PATH of the environment it is given, which it gets
// without the client's own secrets; the given standard input (empty: end of input at once), its
// standard output and standard error collected together.
struct ToolCall {
  std::string tool;
  std::vector<std::string> args;
  std::string input;
};

struct ToolOutput {
  std::string output;  // combined standard output and standard error
  Status status;       // failed when the tool could not be started or exited non-zero
};

ToolOutput runTool(const ToolCall& call, const EnvList& env);

// The spec runTool starts the tool with, before its streams are given: the program found on env's
// PATH, the tool's words, env without the client's secrets.
Result<ProcessSpec> toolSpec(const ToolCall& call, const EnvList& env);

}  // namespace tockwell
