// What both platforms' supervisors share: finding the program and the error of a failed start.
#include "heartbeat/supervised_command.h"

#include "system/program_search.h"
#include "text/quote.h"

namespace tockwell::heartbeat {

Result<std::string> findProgram(const std::string& word, const EnvList& env) {
  Result<std::string> program = findExecutable(word, env);
  if (!program) return startError(word, program.error().text);
  return program;
}

Error startError(const std::string& word, const std::string& reason) {
  return Error{"exec: " + quoteWord(word) + ": " + reason};
}

}  // namespace tockwell::heartbeat
