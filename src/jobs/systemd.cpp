/*
 * Keeps a job as two user units, a service and a timer with the same base name, which is how
 * systemd pairs them without a Unit= line. Installing checks the script path, locks the unit
 * directory, writes both files, reloads the user manager and then enables the timer. Removal
 * disables the timer, deletes both files and reloads. Status relies on systemctl's answers and
 * does not look at the unit files.
 */
#include "jobs/systemd.h"

#include <algorithm>

#include "jobs/job_store.h"
#include "system/directory_lock.h"
#include "system/files.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace tockwell::jobs {

Result<std::string> userUnitDir(const EnvList& env) {
  Result<std::string> base = configBase(env);
  if (!base) return base.error();
  return joinPath(*base, "systemd/user");
}

std::string unitBaseName(std::string_view name) {
  return "tockwell-" + std::string(name);
}

std::string systemdQuote(std::string_view text) {
  // Each character is handled once, so a backslash added here is not escaped again: /srv/50%
  // off/run.sh becomes "/srv/50%% off/run.sh", quotes included. Control characters pass through
  // unchanged, so checkUnitPath has to refuse them first.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\') {
      quoted += "\\\\";
    } else if (c == '"') {
      quoted += "\\\"";
    } else if (c == '%') {
      // Unit files expand "%x" specifiers in the command; "%%" keeps the "%" literal. ("$" needs
      // nothing here: variables are never expanded in the executable's path.)
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string serviceUnitText(std::string_view name, const std::string& runScript) {
  // A oneshot service counts as starting until the script exits, so the timer does not start a
  // second run beside it.
  return "[Unit]\nDescription=TockWell monitored job " + std::string(name) +
         "\n[Service]\nType=oneshot\nExecStart=" + systemdQuote(runScript) + "\n";
}

std::string timerUnitText(std::string_view name, std::string_view schedule) {
  // The schedule is inserted as it is and must already be a valid OnCalendar expression on one
  // line. Persistent=true makes up for a run missed while the timer was inactive, and WantedBy
  // tells "enable" where to hook the timer in.
  return "[Unit]\nDescription=Schedule TockWell job " + std::string(name) +
         "\n[Timer]\nOnCalendar=" + std::string(schedule) +
         "\nPersistent=true\n[Install]\nWantedBy=timers.target\n";
}

Status systemctlUser(World& world, const std::vector<std::string>& args, std::string_view failure) {
  std::vector<std::string> words{"--user"};
  words.insert(words.end(), args.begin(), args.end());
  // The tool's own output is dropped; callers get only their failure text.
  if (!schedulerCommand(world, "systemctl", words).status) return Error{std::string(failure)};
  return {};
}

Status checkUnitPath(const std::string& path) {
  const bool control = std::any_of(path.begin(), path.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as below 0x20
    // without the cast, so a path with "é" would be refused.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control || !utf8::isValid(path)) {
    return Error{
        "the job path cannot be written into a systemd unit (not UTF-8, or holding a "
        "control character): " +
        quoteWord(path)};
  }
  return {};
}

Status setSystemdJob(World& world, const std::string& runScript, const installedJob& job) {
  // The path comes from the configuration directory; a line break in it would end ExecStart early
  // and turn the rest of the path into settings of the unit. No file is written for such a path.
  if (Status fits = checkUnitPath(runScript); !fits) return fits;
  Result<std::string> unitDir = userUnitDir(world.environment());
  if (!unitDir) return unitDir.error();
  if (Status made = makeDirectories(*unitDir, 0700); !made) return made;
  DirectoryLock units;
  if (Status locked = units.acquire(*unitDir); !locked) return locked;
  const std::string base = unitBaseName(job.Name);
  const std::string timer = base + ".timer";
  if (Status s = units.replaceFile(base + ".service", serviceUnitText(job.Name, runScript), 0600);
      !s) {
    return s;
  }
  if (Status s = units.replaceFile(timer, timerUnitText(job.Name, job.Schedule), 0600); !s) {
    return s;
  }
  // The reload must come before the enable, or the manager could start the timer from definitions
  // it loaded earlier.
  if (Status s = systemctlUser(world, {"daemon-reload"}, "systemd user manager is unavailable");
      !s) {
    return s;
  }
  return systemctlUser(world, {"enable", "--now", timer}, "could not enable user timer");
}

namespace {

bool exists(const std::string& path) {
  const Result<EntryKind> kind = entryKind(path);
  // An entry whose kind cannot be determined counts as present, so remove reports a failed disable
  // instead of passing over it.
  return !kind || *kind != EntryKind::Missing;
}

class SystemdScheduler final : public Scheduler {
 public:
  explicit SystemdScheduler(World& world) : world_(world) {}

  bool runsScript() const override { return true; }
  bool recordsFirst() const override { return false; }

  Status check(const installedJob& /*job*/, const std::optional<installedJob>& /*stored*/,
               const JobPaths& paths) override {
    return checkUnitPath(paths.runScript);
  }

  // The ping URL goes unused because the units name only the runner script.
  Status install(const installedJob& job, const std::string& /*pingURL*/,
                 const JobPaths& paths) override {
    return setSystemdJob(world_, paths.runScript, job);
  }

  Status status(const installedJob& job, std::ostream& out) override {
    const std::string timer = unitBaseName(job.Name) + ".timer";
    // A timer can be enabled but stopped, or running but not enabled for the next login, so both
    // are asked; the first "no" becomes the error and nothing is printed. The calendar shown comes
    // from the record, not from the unit.
    if (Status s = systemctlUser(world_, {"is-enabled", "--quiet", timer},
                                 "systemd user timer is not enabled");
        !s) {
      return s;
    }
    if (Status s = systemctlUser(world_, {"is-active", "--quiet", timer},
                                 "systemd user timer is not active");
        !s) {
      return s;
    }
    out << job.Name << ": systemd user timer enabled and active; calendar " << job.Schedule << "\n";
    return {};
  }

  Status remove(const installedJob& job) override {
    const std::string base = unitBaseName(job.Name);
    Result<std::string> unitDir = userUnitDir(world_.environment());
    if (!unitDir) return unitDir.error();
    const std::string service = joinPath(*unitDir, base + ".service");
    const std::string timer = joinPath(*unitDir, base + ".timer");
    // Units deleted by hand are gone from systemd's view too: a disable that fails then is no
    // error, or the job could never be removed.
    Status disabled = systemctlUser(world_, {"disable", "--now", base + ".timer"},
                                    "could not disable user timer");
    // While either file remains, a failed disable stops the removal before anything is deleted, so
    // it can be tried again.
    if (!disabled && (exists(service) || exists(timer))) return disabled;
    if (Status s = removeIfPresent(removeFile(service)); !s) return s;
    if (Status s = removeIfPresent(removeFile(timer)); !s) return s;
    // If this fails the files are already gone; a repeated remove gets past the failing disable
    // and reaches the reload again.
    return systemctlUser(world_, {"daemon-reload"}, "could not reload user units");
  }

 private:
  World& world_;
};

}  // namespace

std::unique_ptr<Scheduler> systemdScheduler(World& world) {
  return std::make_unique<SystemdScheduler>(world);
}

}  // namespace tockwell::jobs
