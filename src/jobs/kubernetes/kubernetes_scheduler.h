// The cluster side of a Kubernetes job: every kubectl call made for it.
#pragma once

#include <ostream>
#include <string>

#include "jobs/installed_job.h"
#include "result.h"

namespace tockwell::kubernetes {

// Checks that the job's Secret and CronJob are absent or owned by this job, before any file of the
// job is written.
Status preflightKubernetesJob(const jobs::installedJob& job);

// Applies the job's Secret (holding the ping URL) and CronJob.
Status setKubernetesJob(const std::string& pingURL, const jobs::installedJob& job);

// Prints the job's one status line to out.
Status kubernetesJobStatus(std::ostream& out, const jobs::installedJob& job);

// Deletes the job's CronJob and Secret.
Status removeKubernetesJob(const jobs::installedJob& job);

}  // namespace tockwell::kubernetes
