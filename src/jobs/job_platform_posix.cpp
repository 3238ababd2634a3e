/*
 * Bases the configuration directory on HOME and turns no scheduler away.
 */
#include "jobs/job_platform.h"
#include "jobs/job_store.h"

namespace tockwell::jobs {

Result<std::string> defaultConfigBase(const EnvList& env) {
  const std::optional<std::string> home = lookupEnv(env, "HOME");
  if (!home || home->empty()) return Error{"home directory is unknown: HOME is not set"};
  return joinPath(*home, ".config");
}

// Unknown names pass too, so success doesn't prove the name valid.
Status schedulerAvailable(std::string_view /*scheduler*/) {
  return {};
}

}  // namespace tockwell::jobs
