#include <thread>

#include "system/process.h"

namespace tockwell {

using windows::Handle;

Result<StartedProcess> startProcess(const ProcessSpec& spec) {
  return windows::startProcess(spec.program, spec.words, spec.env, spec.in, spec.out, spec.err,
                               spec.flags);
}

ToolOutput runTool(const ToolCall& call, const EnvList& env) {
  Result<ProcessSpec> spec = toolSpec(call, env);
  if (!spec) return {"", spec.error()};

  Handle inRead;
  Handle inWrite;
  Handle outRead;
  Handle outWrite;
  if (!windows::makeInheritablePipe(inRead, inWrite, 0) ||
      !windows::makeInheritablePipe(outRead, outWrite, 1)) {
    return {"", Error{"pipe: " + windows::systemMessage(::GetLastError())}};
  }

  spec->in = inRead.get();
  spec->out = spec->err = outWrite.get();
  spec->flags = CREATE_NO_WINDOW;
  Result<StartedProcess> started = startProcess(*spec);
  if (!started) return {"", execFailure(call.tool, started.error().text)};
  inRead.reset();
  outWrite.reset();

  // The input is fed by a thread of its own while this one collects the output, so that neither
  // side can block the other. A tool that exits without reading its input breaks the pipe, which
  // ends the feeding.
  std::thread feeder([&inWrite, &call] {
    windows::writeAll(inWrite.get(), call.input);
    inWrite.reset();
  });

  std::string output;
  char buffer[16384];
  DWORD n = 0;
  while (::ReadFile(outRead.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    output.append(buffer, n);
  }
  feeder.join();

  ::WaitForSingleObject(started->process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(started->process.get(), &code);
  if (code == 0) return {output, Status{}};
  return {output, Error{"exit status " + std::to_string(code)}};
}

}  // namespace tockwell
