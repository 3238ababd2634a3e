#include "jobs/cron.h"

#include "jobs/job_store.h"
#include "system/file_lock.h"
#include "system/files.h"
#include "text/ascii.h"

namespace tockwell::jobs {
namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t newline = text.find('\n');
    lines.push_back(text.substr(0, newline));
    if (newline == std::string_view::npos) return lines;
    text.remove_prefix(newline + 1);
  }
}

}  // namespace

std::string cronMarker(std::string_view name) {
  return "# tockwell-job:" + std::string(name);
}

bool isCronLineOf(std::string_view line, std::string_view name) {
  const std::string marker = cronMarker(name);
  return !line.empty() && line.size() >= marker.size() &&
         line.substr(line.size() - marker.size()) == marker;
}

bool hasCronLine(std::string_view crontab, std::string_view name) {
  for (const std::string_view line : splitLines(crontab)) {
    if (isCronLineOf(line, name)) return true;
  }
  return false;
}

std::string cronLine(std::string_view name, std::string_view schedule,
                     const std::string& runScript) {
  // cron turns an unescaped "%" in a command into a line break; "\%" reaches the shell as "%".
  std::string command;
  for (const char c : shellQuote(runScript)) {
    if (c == '%') command += '\\';
    command += c;
  }
  return std::string(schedule) + " " + command + " " + cronMarker(name);
}

Result<std::string> currentCrontab(World& world) {
  ToolOutput listed = schedulerCommand(world, "crontab", {"-l"});
  if (listed.status) return std::move(listed.output);
  if (ascii::lowerCase(listed.output).find("no crontab for") != std::string::npos)
    return std::string();
  return Error{"could not read crontab"};
}

std::optional<std::string> rewriteCrontab(std::string_view crontab, std::string_view name,
                                          std::string_view schedule, const std::string& runScript,
                                          bool remove) {
  if (remove && crontab.empty()) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const std::string_view line : splitLines(crontab)) {
    if (!line.empty() && !isCronLineOf(line, name)) kept.push_back(line);
  }
  const std::string jobLine = remove ? std::string() : cronLine(name, schedule, runScript);
  if (!remove) kept.push_back(jobLine);

  if (kept.empty()) return std::string(1, '\n');
  std::string table;
  for (const std::string_view line : kept) {
    table.append(line);
    table += '\n';
  }
  return table;
}

Status setCronJob(World& world, std::string_view name, std::string_view schedule,
                  const std::string& runScript, bool remove) {
  // The path comes from the configuration directory; a line break in it would split the job's line
  // in two, and cron would run the second half as an entry that belongs to no job.
  if (!remove && runScript.find('\n') != std::string::npos) {
    return Error{"could not update crontab"};
  }
  // One crontab edit at a time: the lock file in the job root is held until the table is sent.
  Result<std::string> root = jobRoot(world.environment());
  if (!root) return root.error();
  FileLock lock;
  if (Status locked = lock.lockFile(joinPath(*root, ".crontab.lock")); !locked) return locked;
  Result<std::string> crontab = currentCrontab(world);
  if (!crontab) return crontab.error();

  const std::optional<std::string> table =
      rewriteCrontab(*crontab, name, schedule, runScript, remove);
  if (!table) return {};
  if (!schedulerCommand(world, "crontab", {"-"}, *table).status) {
    return Error{"could not update crontab"};
  }
  return {};
}

namespace {

class CronScheduler final : public Scheduler {
 public:
  explicit CronScheduler(World& world) : world_(world) {}

  bool runsScript() const override { return true; }
  bool recordsFirst() const override { return false; }

  Status check(const installedJob& /*job*/, const std::optional<installedJob>& /*stored*/,
               const JobPaths& /*paths*/) override {
    return {};
  }

  Status install(const installedJob& job, const std::string& /*pingURL*/,
                 const JobPaths& paths) override {
    return setCronJob(world_, job.Name, job.Schedule, paths.runScript, false);
  }

  Status status(const installedJob& job, std::ostream& out) override {
    Result<std::string> crontab = currentCrontab(world_);
    if (!crontab) return crontab.error();
    // The same ownership test as installation: the job's marker must end a line, so the line of
    // nightly2 does not count for nightly.
    if (!hasCronLine(*crontab, job.Name)) return Error{"cron entry is missing"};
    out << job.Name << ": cron entry installed; next run follows " << job.Schedule
        << " in the host timezone\n";
    return {};
  }

  Status remove(const installedJob& job) override {
    return setCronJob(world_, job.Name, "", "", true);
  }

 private:
  World& world_;
};

}  // namespace

std::unique_ptr<Scheduler> cronScheduler(World& world) {
  return std::make_unique<CronScheduler>(world);
}

}  // namespace tockwell::jobs
