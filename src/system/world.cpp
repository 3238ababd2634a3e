#include "system/world.h"

#include <system_error>
#include <thread>

namespace tockwell {
namespace {

class SystemWorld final : public World {
 public:
  explicit SystemWorld(EnvList env) : env_(std::move(env)) {}

  Clock::time_point now() override { return Clock::now(); }

  void sleepUntil(Clock::time_point when) override { std::this_thread::sleep_until(when); }

  std::chrono::milliseconds timeLeftUntil(Clock::time_point when) override {
    const Clock::duration left = when - Clock::now();
    if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(left);
  }

  const EnvList& environment() const override { return env_; }

  ToolOutput runTool(const ToolCall& call) override { return tockwell::runTool(call, env_); }

  Result<StartedProcess> startCommand(const ProcessSpec& spec) override {
    return startProcess(spec);
  }

  std::optional<std::thread> startThread(std::function<void()> body) override {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      return std::nullopt;
    }
  }

 private:
  EnvList env_;
};

}  // namespace

std::unique_ptr<World> systemWorld(EnvList env) {
  return std::make_unique<SystemWorld>(std::move(env));
}

}  // namespace tockwell
