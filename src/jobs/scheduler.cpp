/*
 * Maps the scheduler name in a job record to its scheduler object and gives schedulers a shared
 * way to run their tools. Names match exactly, case included; an empty or unlisted one is an
 * error, not a default.
 */
#include "jobs/scheduler.h"

#include "jobs/cron.h"
#include "jobs/kubernetes/kubernetes_scheduler.h"
#include "jobs/systemd.h"

namespace tockwell::jobs {

Result<std::unique_ptr<Scheduler>> schedulerFor(std::string_view name, World& world) {
  if (name == "cron") return cronScheduler(world);
  if (name == "systemd") return systemdScheduler(world);
  if (name == "kubernetes") return kubernetes::kubernetesScheduler(world);
  return Error{"unknown scheduler in job record"};
}

ToolOutput schedulerCommand(World& world, const std::string& tool,
                            const std::vector<std::string>& args, std::string input) {
  return world.runTool(ToolCall{tool, args, std::move(input)});
}

}  // namespace tockwell::jobs
