/*
 * Replaces waiting with a stored time that jumps forward, and answers tool calls from scripts
 * while recording them. Commands and threads still start for real unless the test asks for a
 * refusal. One mutex guards the clock, the scripts and the records; startFailure, started and
 * refuseThreads lie outside it, so a test must not change them while another thread uses them.
 */
#include "support/fake_world.h"

namespace tockwell::testing {

Clock::time_point FakeWorld::now() {
  const std::lock_guard guard(mu_);
  return now_;
}

void FakeWorld::sleepUntil(Clock::time_point when) {
  const std::lock_guard guard(mu_);
  // A moment already past is recorded as a sleep of zero and leaves the clock alone, so a wait
  // never turns time back.
  sleeps_.push_back(when > now_ ? when - now_ : Clock::duration::zero());
  if (when > now_) now_ = when;
}

// The clock jumps to the deadline and the answer is 0, so the caller finds its time used up;
// unlike sleepUntil, this records no sleep.
std::chrono::milliseconds FakeWorld::timeLeftUntil(Clock::time_point when) {
  const std::lock_guard guard(mu_);
  if (when > now_) now_ = when;
  return std::chrono::milliseconds(0);
}

ToolOutput FakeWorld::runTool(const ToolCall& call) {
  // The script is copied under the lock but runs outside it, so it may itself call advance or now
  // without deadlock.
  ToolScript script;
  {
    const std::lock_guard guard(mu_);
    calls_.push_back(call);
    const auto found = tools_.find(call.tool);
    if (found != tools_.end()) script = found->second;
  }
  if (!script) return {"", execFailure(call.tool, "executable file not found in $PATH")};
  return script(call);
}

Result<StartedProcess> FakeWorld::startCommand(const ProcessSpec& spec) {
  // Recorded before the failure check, so started also holds the attempts that were made to fail.
  started.push_back(spec);
  if (startFailure) {
    const std::string reason = *startFailure;
    startFailure.reset();
    return Error{reason};
  }
  return startProcess(spec);
}

std::optional<std::thread> FakeWorld::startThread(std::function<void()> body) {
  if (refuseThreads) return std::nullopt;
  return std::thread(std::move(body));
}

void FakeWorld::advance(Clock::duration by) {
  const std::lock_guard guard(mu_);
  now_ += by;
}

std::vector<Clock::duration> FakeWorld::sleeps() const {
  const std::lock_guard guard(mu_);
  return sleeps_;
}

void FakeWorld::scriptTool(const std::string& tool, ToolScript script) {
  const std::lock_guard guard(mu_);
  tools_[tool] = std::move(script);
}

std::vector<std::string> FakeWorld::toolCalls() const {
  const std::lock_guard guard(mu_);
  std::vector<std::string> lines;
  for (const ToolCall& call : calls_) {
    // Arguments are joined without quoting: the one argument "a b" reads the same as the two
    // arguments "a" and "b".
    std::string line = call.tool;
    for (const std::string& arg : call.args) line += " " + arg;
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FakeWorld::toolInputs() const {
  const std::lock_guard guard(mu_);
  std::vector<std::string> inputs;
  for (const ToolCall& call : calls_) inputs.push_back(call.input);
  return inputs;
}

ToolOutput toolSucceeds(std::string output) {
  return {std::move(output), Status{}};
}

ToolOutput toolFails(std::string output, std::string reason) {
  return {std::move(output), Error{std::move(reason)}};
}

}  // namespace tockwell::testing
