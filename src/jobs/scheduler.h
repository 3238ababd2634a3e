// The schedulers that run installed jobs, as peers behind one interface: cron (a crontab line),
// systemd (a user service and timer) and Kubernetes (a Secret and a CronJob). The job commands
// keep the job's directory and record; a scheduler keeps its own entry for the job and reaches it
// through its outside tool. A record names its scheduler as text; schedulerFor turns the text
// into the scheduler at the edge, and nothing past it compares names.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/installed_job.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::jobs {

// Where the files of a job being installed are: its directory, and in it the runner script that a
// scheduler on this host starts.
struct JobPaths {
  std::string dir;
  std::string runScript;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Whether the job directory holds a runner script ("run.sh") that this scheduler starts.
  virtual bool runsScript() const = 0;

  // Whether the record is written before the entry, so that a removal finds an entry whose
  // installation failed halfway; otherwise it is written once the entry is in place.
  virtual bool recordsFirst() const = 0;

  // Checks, before any file of the job is written, that the job can be installed over the one
  // stored under its name (if any, of the same scheduler).
  virtual Status check(const installedJob& job, const std::optional<installedJob>& stored,
                       const JobPaths& paths) = 0;

  // Installs or updates the job's entry.
  virtual Status install(const installedJob& job, const std::string& pingURL,
                         const JobPaths& paths) = 0;

  // Checks the job's entry and prints one line about it.
  virtual Status status(const installedJob& job, std::ostream& out) = 0;

  // Removes the job's entry; an entry already gone is no error.
  virtual Status remove(const installedJob& job) = 0;
};

// The scheduler of that name ("cron", "systemd", "kubernetes"), reaching its tools through world;
// "unknown scheduler in job record" for any other name.
Result<std::unique_ptr<Scheduler>> schedulerFor(std::string_view name, World& world);

// Runs a scheduler's tool through the world with the given standard input and returns its
// combined output; the status fails when the tool cannot start or exits non-zero.
ToolOutput schedulerCommand(World& world, const std::string& tool,
                            const std::vector<std::string>& args, std::string input = {});

}  // namespace tockwell::jobs
