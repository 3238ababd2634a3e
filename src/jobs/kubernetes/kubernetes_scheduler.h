// The cluster side of a Kubernetes job: every kubectl call made for it.
#pragma once

#include <ostream>
#include <string>

#include "jobs/installed_job.h"
#include "jobs/scheduler.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::kubernetes {

// The Kubernetes scheduler: the job's CronJob in the cluster, with the ping URL in its Secret, runs
// the job's image with this client copied in.
std::unique_ptr<jobs::Scheduler> kubernetesScheduler(World& world);

// Checks that the job's Secret and CronJob are absent or owned by this job, before any file of the
// job is written.
Status preflightKubernetesJob(World& world, const jobs::installedJob& job);

// Applies the job's Secret (holding the ping URL) and CronJob.
Status setKubernetesJob(World& world, const std::string& pingURL, const jobs::installedJob& job);

// Prints the job's one status line to out.
Status kubernetesJobStatus(World& world, std::ostream& out, const jobs::installedJob& job);

// Deletes the job's CronJob and Secret.
Status removeKubernetesJob(World& world, const jobs::installedJob& job);

}  // namespace tockwell::kubernetes
