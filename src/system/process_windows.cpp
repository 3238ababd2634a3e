#include <thread>

#include "system/env.h"
#include "system/process.h"
#include "system/program_search.h"
#include "system/system_windows.h"

namespace tockwell {

using windows::Handle;

ToolOutput runTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input) {
  const EnvList env = processEnvironment();
  Result<std::string> program = findExecutable(tool, env);
  if (!program) return {"", Error{"exec: \"" + tool + "\": " + program.error().text}};

  Handle inRead;
  Handle inWrite;
  Handle outRead;
  Handle outWrite;
  if (!windows::makeInheritablePipe(inRead, inWrite, 0) ||
      !windows::makeInheritablePipe(outRead, outWrite, 1)) {
    return {"", Error{"pipe: " + windows::systemMessage(::GetLastError())}};
  }

  std::vector<std::string> words{tool};
  words.insert(words.end(), args.begin(), args.end());
  // Without the client's own secrets, which a tool (or a credential plugin it runs) has no
  // business reading.
  Result<windows::StartedProcess> started =
      windows::startProcess(*program, words, withoutClientSecrets(env), inRead.get(),
                            outWrite.get(), outWrite.get(), CREATE_NO_WINDOW);
  if (!started) return {"", Error{"exec: \"" + tool + "\": " + started.error().text}};
  inRead.reset();
  outWrite.reset();

  // The input is fed by a thread of its own while this one collects the output, so that neither
  // side can block the other. A tool that exits without reading its input breaks the pipe, which
  // ends the feeding.
  std::thread feeder([&inWrite, &input] {
    windows::writeAll(inWrite.get(), input);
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
