/*
 * Resolves command words to programs, words every failure to do so alike, and prepares an outside
 * tool's start without starting it.
 */
#include "system/process.h"

#include "system/program_search.h"
#include "text/quote.h"

namespace tockwell {

Error execFailure(const std::string& word, const std::string& reason) {
  return Error{"exec: " + quoteWord(word) + ": " + reason};
}

Result<std::string> findProgram(const std::string& word, const EnvList& env) {
  Result<std::string> program = findExecutable(word, env);
  if (!program) return execFailure(word, program.error().text);
  return program;
}

Result<ProcessSpec> toolSpec(const ToolCall& call, const EnvList& env) {
  Result<std::string> program = findProgram(call.tool, env);
  if (!program) return program.error();
  std::vector<std::string> words{call.tool};
  words.insert(words.end(), call.args.begin(), call.args.end());
  // The first word stays as the caller gave it, not the resolved path; the streams keep their
  // kOwnStream default until the caller sets them.
  return ProcessSpec{std::move(program).value(), std::move(words), withoutClientSecrets(env)};
}

}  // namespace tockwell
