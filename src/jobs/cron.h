// Cron jobs: one line per job in the current user's crontab, closed by the job's marker, read and
// installed with the system's crontab tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/scheduler.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::jobs {

// The cron scheduler: the job's line in the crontab starts its runner script.
std::unique_ptr<Scheduler> cronScheduler(World& world);

// "# tockwell-job:" followed by the name.
std::string cronMarker(std::string_view name);

// Whether a crontab line belongs to the job: not empty and ending with its marker, byte for byte.
bool isCronLineOf(std::string_view line, std::string_view name);

// Whether any line of the crontab text belongs to the job.
bool hasCronLine(std::string_view crontab, std::string_view name);

// The job's line: schedule, the quoted runner script, the marker.
std::string cronLine(std::string_view name, std::string_view schedule,
                     const std::string& runScript);

// The user's crontab; a user without one has the empty table.
Result<std::string> currentCrontab(World& world);

// The crontab text after installing or replacing the job's line (moved to the end) or removing it:
// every other non-empty line byte for byte and in order, each closed by "\n"; a table left without
// lines is a single "\n". Nothing when a removal finds an empty table, which is then left alone.
std::optional<std::string> rewriteCrontab(std::string_view crontab, std::string_view name,
                                          std::string_view schedule, const std::string& runScript,
                                          bool remove);

// Installs or replaces the job's line (moving it to the end), or removes it, keeping every other
// non-empty line byte for byte. The read and the install happen under an exclusive lock in the job
// root, so two clients editing at once cannot lose each other's lines. A runner script path with a
// line break cannot be written as one crontab line and fails as "could not update crontab".
Status setCronJob(World& world, std::string_view name, std::string_view schedule,
                  const std::string& runScript, bool remove);

}  // namespace tockwell::jobs
