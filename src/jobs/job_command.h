// The job command: install, list, check and remove scheduled jobs.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/installed_job.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::jobs {

std::string_view jobHelpText();

// args holds the words after "job". The configuration directory comes from the world's
// environment, and the schedulers' tools run through the world.
int jobCommand(const std::vector<std::string>& args, World& world, std::ostream& out,
               std::ostream& err);

// Writes the job's directory and files and registers it with its scheduler; an existing job of the
// same scheduler (and, for Kubernetes, the same context and namespace) is updated.
Status installJob(World& world, const std::string& pingURL, const installedJob& job);

// One line per installed job: name, scheduler, schedule and command, separated by tabs.
Status listJobs(World& world, std::ostream& out);

// Checks the job's scheduler entry and prints one line about it.
Status jobStatus(World& world, const std::string& name, std::ostream& out);

// Removes the job's scheduler entry, then its files and directory.
Status removeJob(World& world, const std::string& name);

}  // namespace tockwell::jobs
