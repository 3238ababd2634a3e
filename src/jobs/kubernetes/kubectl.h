// Running kubectl for a job, with the job's context and namespace pinned before every subcommand,
// and the ownership probe of one cluster object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/installed_job.h"
#include "jobs/kubernetes/manifest.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::kubernetes {

// Runs "kubectl --context CONTEXT --namespace NAMESPACE ARGS..." without a shell, feeding input
// (when given) to its standard input. The output is standard output and standard error together;
// the status fails when kubectl could not start or exited non-zero. The output is for inspection
// only and is never shown to the user.
ToolOutput kubectl(World& world, const std::optional<std::string>& input,
                   const std::vector<std::string>& args, const jobs::installedJob& job);

// Whether the object of that kind word ("secret" or "cronjob") and name carries the job's
// ownership label: true when it does, false when the object is absent, an error when it could not
// be inspected or belongs to someone else.
Result<bool> kubernetesOwnedOrAbsent(World& world, std::string_view kind, const std::string& name,
                                     const jobs::installedJob& job);

}  // namespace tockwell::kubernetes
