// What both platforms' supervisors share: finding the program.
#include "heartbeat/supervised_command.h"

#include "system/program_search.h"

namespace tockwell::heartbeat {

Result<std::string> findProgram(const std::string& word, const EnvList& env) {
  Result<std::string> program = findExecutable(word, env);
  if (!program) return execFailure(word, program.error().text);
  return program;
}

}  // namespace tockwell::heartbeat
