#include "jobs/job_platform.h"
#include "system/system_windows.h"

namespace tockwell::jobs {

// The local (not roaming) application data: the URL files hold secrets and the jobs belong to
// this machine, so nothing of them travels with a roaming profile.
Result<std::string> defaultConfigBase(const EnvList& env) {
  const std::optional<std::string> local = windows::lookupIgnoringCase(env, "LOCALAPPDATA");
  if (!local || local->empty()) {
    return Error{"home directory is unknown: LOCALAPPDATA is not set"};
  }
  return *local;
}

Status schedulerAvailable(std::string_view scheduler) {
  if (scheduler == "cron" || scheduler == "systemd") {
    return Error{"the " + std::string(scheduler) + " scheduler is not available on Windows"};
  }
  return {};
}

}  // namespace tockwell::jobs
