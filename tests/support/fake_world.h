// The world of in-process tests: a clock that moves only when a wait asks it to (so every
// back-off, deadline and grace time is exact and costs no real time), the environment the test
// gives, outside tools answered by a script and recorded, and the wrapped command started for
// real (a test may make starting it fail instead).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system/world.h"

namespace tockwell::testing {

class FakeWorld final : public World {
 public:
  // The clock starts at the system's steady time, so that a deadline it sets means the same to a
  // real client.
  explicit FakeWorld(EnvList env = {}) : env_(std::move(env)) {}

  Clock::time_point now() override;
  void sleepUntil(Clock::time_point when) override;
  std::chrono::milliseconds timeLeftUntil(Clock::time_point when) override;
  const EnvList& environment() const override { return env_; }
  ToolOutput runTool(const ToolCall& call) override;
  Result<StartedProcess> startCommand(const ProcessSpec& spec) override;

  // Moves the clock on, as time passing outside any wait would.
  void advance(Clock::duration by);
  // How long each sleep was asked to last, in order.
  std::vector<Clock::duration> sleeps() const;
  // When the clock started: now() before anything moved it.
  Clock::time_point start() const { return start_; }

  // A tool's answer to a call; a tool without one is not found on PATH.
  using ToolScript = std::function<ToolOutput(const ToolCall&)>;
  void scriptTool(const std::string& tool, ToolScript script);
  // Every tool call, "tool arg arg...", in order.
  std::vector<std::string> toolCalls() const;
  // The standard input each call was given, in order.
  std::vector<std::string> toolInputs() const;

  std::optional<std::thread> startThread(std::function<void()> body) override;
  // Refuses every thread, as a system out of them would.
  bool refuseThreads = false;

  // Makes the next start of the command fail with this reason.
  std::optional<std::string> startFailure;
  // The specs the command was started with.
  std::vector<ProcessSpec> started;

 private:
  mutable std::mutex mu_;
  EnvList env_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point now_ = start_;
  std::vector<Clock::duration> sleeps_;
  std::map<std::string, ToolScript> tools_;
  std::vector<ToolCall> calls_;
};

// A tool's successful answer with this output, and a failed one.
ToolOutput toolSucceeds(std::string output = {});
ToolOutput toolFails(std::string output = {}, std::string reason = "exit status 1");

}  // namespace tockwell::testing
