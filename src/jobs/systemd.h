// systemd jobs: a one-shot user service that runs the job's runner script and a user timer that
// starts it on the job's calendar, loaded and enabled through `systemctl --user`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/installed_job.h"
#include "jobs/scheduler.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::jobs {

// The systemd scheduler: the job's user timer starts its user service, which runs the runner
// script.
std::unique_ptr<Scheduler> systemdScheduler(World& world);

// configBase(env)/systemd/user.
Result<std::string> userUnitDir(const EnvList& env);

// "tockwell-" followed by the job name.
std::string unitBaseName(std::string_view name);

// One double-quoted word for a unit file's command line.
std::string systemdQuote(std::string_view text);

std::string serviceUnitText(std::string_view name, const std::string& runScript);
std::string timerUnitText(std::string_view name, std::string_view schedule);

// Runs `systemctl --user` with the given arguments; fails with failure text when the tool cannot
// start or exits non-zero.
Status systemctlUser(World& world, const std::vector<std::string>& args, std::string_view failure);

// Whether the path can be written faithfully into a unit file: valid UTF-8 (systemd ignores an
// assignment that is not) without a control character (which would break the file's lines).
Status checkUnitPath(const std::string& path);

// Writes both unit files (relative to the unit directory, opened once), reloads the user manager
// and enables and starts the timer.
Status setSystemdJob(World& world, const std::string& runScript, const installedJob& job);

}  // namespace tockwell::jobs
