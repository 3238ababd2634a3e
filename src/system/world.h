// What the commands take from the world beyond their arguments: the clock and its waits, the
// process environment as they may read it, running an outside tool, starting the wrapped command
// and the threads that copy its output. main builds the one over the operating system
// (systemWorld); the tests have one that scripts tools, records what is asked of it and lets no
// real time pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "result.h"
#include "system/env.h"
#include "system/process.h"

namespace tockwell {

// The clock of every deadline, back-off and grace time.
using Clock = std::chrono::steady_clock;

class World {
 public:
  virtual ~World() = default;

  virtual Clock::time_point now() = 0;

  // Returns when the clock has reached when; at once when it has passed.
  virtual void sleepUntil(Clock::time_point when) = 0;

  // How long a wait on the system (for a descriptor, a thread, a process) may block when it must
  // be over at when: the time left, rounded up to the millisecond, or nothing when it has passed.
  // A world whose clock is not the system's moves its clock to when and answers nothing.
  virtual std::chrono::milliseconds timeLeftUntil(Clock::time_point when) = 0;

  // The process environment, in the order the process received it.
  virtual const EnvList& environment() const = 0;

  // Runs an outside tool with this environment (runTool).
  virtual ToolOutput runTool(const ToolCall& call) = 0;

  // Starts the wrapped command (startProcess).
  virtual Result<StartedProcess> startCommand(const ProcessSpec& spec) = 0;

  // Starts a thread that runs body; nothing when the system refuses one (out of threads, say).
  virtual std::optional<std::thread> startThread(std::function<void()> body) = 0;
};

// The world of this process: the steady clock, the environment given, the system's processes.
std::unique_ptr<World> systemWorld(EnvList env);

}  // namespace tockwell
