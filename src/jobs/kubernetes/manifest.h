// The cluster objects of a Kubernetes job: a Secret holding the ping URL and a CronJob whose pods
// run the job's command under "tockwell run", rendered together as one List document for
// "kubectl apply".
#pragma once

#include <string>
#include <string_view>

#include "jobs/installed_job.h"
#include "result.h"

namespace tockwell::kubernetes {

// The label that marks an object as a job's own (its value is the job name), and the field
// manager of the apply.
inline constexpr std::string_view kOwnerLabel = "tockwell-cli";

struct kubernetesObjectNames {
  std::string CronJob;  // "tockwell-" + job name
  std::string Secret;   // "tockwell-" + job name + "-heartbeat"
};

kubernetesObjectNames kubernetesNames(std::string_view jobName);

// The compact JSON List of the Secret and the CronJob, keys sorted at every level, no trailing
// newline. The ping URL appears only base64-encoded in the Secret's data.
Result<std::string> kubernetesDocument(std::string_view pingURL, const jobs::installedJob& job);

}  // namespace tockwell::kubernetes
