#include "jobs/systemd.h"

#include <algorithm>

#include "jobs/cron.h"
#include "jobs/job_store.h"
#include "system/directory_lock.h"
#include "system/files.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace tockwell::jobs {

Result<std::string> userUnitDir() {
  Result<std::string> base = configBase();
  if (!base) return base.error();
  return joinPath(*base, "systemd/user");
}

std::string unitBaseName(std::string_view name) {
  return "tockwell-" + std::string(name);
}

std::string systemdQuote(std::string_view text) {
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
  return "[Unit]\nDescription=TockWell monitored job " + std::string(name) +
         "\n[Service]\nType=oneshot\nExecStart=" + systemdQuote(runScript) + "\n";
}

std::string timerUnitText(std::string_view name, std::string_view schedule) {
  return "[Unit]\nDescription=Schedule TockWell job " + std::string(name) +
         "\n[Timer]\nOnCalendar=" + std::string(schedule) +
         "\nPersistent=true\n[Install]\nWantedBy=timers.target\n";
}

Status systemctlUser(const std::vector<std::string>& args, std::string_view failure) {
  std::vector<std::string> words{"--user"};
  words.insert(words.end(), args.begin(), args.end());
  if (!schedulerCommand("systemctl", words).status) return Error{std::string(failure)};
  return {};
}

Status checkUnitPath(const std::string& path) {
  const bool control = std::any_of(path.begin(), path.end(), [](char c) {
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

Status setSystemdJob(const std::string& runScript, const installedJob& job) {
  // The path comes from the configuration directory; a line break in it would end ExecStart early
  // and turn the rest of the path into settings of the unit. No file is written for such a path.
  if (Status fits = checkUnitPath(runScript); !fits) return fits;
  Result<std::string> unitDir = userUnitDir();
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
  if (Status s = systemctlUser({"daemon-reload"}, "systemd user manager is unavailable"); !s) {
    return s;
  }
  return systemctlUser({"enable", "--now", timer}, "could not enable user timer");
}

}  // namespace tockwell::jobs
