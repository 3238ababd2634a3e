/*
 * Carries out the job subcommands: jobCommand picks one by its first word and the word count, and
 * each operation works on the job's directory together with a Scheduler chosen by name. An install
 * checks first, then locks the directory and writes its files around the scheduler's own step.
 * Status and removal start from the stored record instead, so they address the scheduler that the
 * job was installed with. Errors travel up as Status or Result and become messages and exit
 * statuses only in jobCommand and the install helper: 2 for a bad command line or a ping URL that
 * could not be read, 1 for the rest.
 */
#include "jobs/job_command.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "jobs/install_options.h"
#include "jobs/job_platform.h"
#include "jobs/job_store.h"
#include "jobs/scheduler.h"
#include "report/reporter.h"
#include "system/directory_lock.h"
#include "system/files.h"
#include "text/help_word.h"

namespace tockwell::jobs {
namespace {

int printHelp(std::ostream& out) {
  out << jobHelpText();
  out.flush();
  return 0;
}

// The colon belongs to action and only a space is added: "could not remove job:" with the error
// "invalid job name" reads "could not remove job: invalid job name".
int fail(std::ostream& err, std::string_view action, const Error& error, int status) {
  return Reporter(err).fail(std::string(action) + " " + error.text, status);
}

// The job path must be absent or a real directory; a link, even to a directory, is refused.
Status checkJobPath(const std::string& dir) {
  Result<EntryKind> kind = entryKind(dir);
  if (!kind) return kind.error();
  if (*kind == EntryKind::Other) return Error{"job path is not a directory"};
  return {};
}

// Creates the job directory, locks it and makes it private.
Status makePrivateDirectory(const std::string& dir, DirectoryLock& lock) {
  // A removal that wins the lock takes the directory away; make it again then.
  for (int attempt = 0;; ++attempt) {
    // The directory has to exist before it can be locked, so each round creates it first.
    if (Status made = makeDirectories(dir, 0700); !made) return made;
    Status locked = lock.acquire(dir);
    if (locked) break;
    // Only a directory that vanished between the two calls is worth another round. The fourth
    // NotFound, at attempt 3, is returned, and other lock errors return at once.
    if (locked.error().kind != ErrorKind::NotFound || attempt == 3) return locked;
  }
  return lock.makePrivate();
}

// The stored record of a job, or nothing for a new job.
Result<std::optional<installedJob>> storedRecord(const std::string& dir) {
  Result<installedJob> stored = readJobRecord(dir);
  if (stored) return std::optional<installedJob>(std::move(stored).value());
  // Only NotFound means a new job. A record that cannot be read or decoded stays an error, because
  // its scheduler is unknown and the install could not tell whether it may replace it.
  if (stored.error().kind == ErrorKind::NotFound) return std::optional<installedJob>();
  return stored.error();
}

// The record of an installed job, read for status and removal.
Result<installedJob> namedRecord(const EnvList& env, const std::string& name, std::string& dir) {
  Result<std::string> found = jobDir(env, name);
  if (!found) return found.error();
  // Set before the record is read, so dir can be filled even when this function fails; callers use
  // it only after success.
  dir = *found;
  Result<installedJob> job = readJobRecord(dir);
  if (!job) return job.error();
  // The record must name the directory it sits in. If the job.json of job a were copied into
  // directory b, removing b would otherwise take away the scheduler entry of a.
  if (job->Name != name) return Error{"job name mismatch"};
  return job;
}

// Byte order makes the listing independent of the order the file system returns; "B" sorts before
// "a".
Result<std::vector<std::string>> sortedEntries(const std::string& dir) {
  Result<std::vector<std::string>> names = directoryEntries(dir);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// For display only: nothing is quoted, so the single argument "a b" and the two arguments "a" and
// "b" look the same.
std::string joinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

int install(const std::vector<std::string>& words, World& world, std::ostream& out,
            std::ostream& err) {
  Result<JobInstall> parsed = parseJobInstall(words);
  if (!parsed) {
    Reporter(err).say("invalid job install: " + parsed.error().text);
    err << "Run 'tockwell job --help' for options.\n";
    err.flush();
    return 2;
  }
  // Before the URL is asked for: nothing is read or written for a scheduler this platform lacks.
  if (Status available = schedulerAvailable(parsed->job.Scheduler); !available) {
    return fail(err, "could not install job:", available.error(), 1);
  }
  Result<std::string> url = readJobURL(parsed->urlSource);
  if (!url) return fail(err, "could not read the ping URL:", url.error(), 2);
  if (Status installed = installJob(world, *url, parsed->job); !installed) {
    return fail(err, "could not install job:", installed.error(), 1);
  }
  out << "Installed " << parsed->job.Name << " as a " << parsed->job.Scheduler
      << " job. Run 'tockwell job list' to inspect it.\n";
  out.flush();
  return 0;
}

}  // namespace

// Up to the first replaceFile this only checks and prepares the directory, so a refused install
// leaves the files of an existing job as they were. Later steps are not rolled back on failure;
// repeating the install replaces the files again.
Status installJob(World& world, const std::string& pingURL, const installedJob& job) {
  if (Status available = schedulerAvailable(job.Scheduler); !available) return available;
  Result<std::unique_ptr<Scheduler>> scheduler = schedulerFor(job.Scheduler, world);
  if (!scheduler) return scheduler.error();
  const EnvList& env = world.environment();
  Result<std::string> found = jobDir(env, job.Name);
  if (!found) return found.error();
  const std::string& dir = *found;
  if (Status checked = checkJobPath(dir); !checked) return checked;
  // Comes before the directory is made, so that nothing is created below a parent that fails the
  // check.
  if (Status safe = checkJobTree(env); !safe) return safe;
  // Lives until the function returns, so that the record check, the file writes and the scheduler
  // step form one unit against another install or removal of this job.
  DirectoryLock lock;
  if (Status made = makePrivateDirectory(dir, lock); !made) return made;

  Result<std::optional<installedJob>> stored = storedRecord(dir);
  if (!stored) return stored.error();
  // Only the new scheduler is called below. Changing a job from cron to systemd here would leave
  // the old cron entry running beside the new one, with no record of it.
  if (stored->has_value() && (*stored)->Scheduler != job.Scheduler) {
    return Error{"remove the existing job before changing its scheduler"};
  }
  Result<std::string> client = runningExecutable();
  if (!client) return client.error();
  const JobPaths paths{dir, joinPath(dir, "run.sh")};
  // The scheduler's chance to refuse before files are replaced. It gets the stored record to
  // compare with the new one; Kubernetes uses it to reject a changed context or namespace.
  if (Status ready = (*scheduler)->check(job, *stored, paths); !ready) return ready;

  if (Status written = lock.replaceFile("url", pingURL + "\n", 0600); !written) return written;
  if ((*scheduler)->runsScript()) {
    // The script receives the path of the URL file, not the URL, which stays in the file with mode
    // 0600.
    const std::string script = runnerScript(joinPath(dir, "url"), *client, job.Command);
    if (Status written = lock.replaceFile("run.sh", script, 0700); !written) return written;
  }
  const std::string record = encodeJobRecord(job);
  // This order decides what a failed scheduler step leaves behind. With the record first, status
  // and removal can still find the job. With the record last, a failed first install leaves no
  // job.json, and a failed update keeps the earlier one.
  const bool recordFirst = (*scheduler)->recordsFirst();
  if (recordFirst) {
    if (Status written = lock.replaceFile("job.json", record, 0600); !written) return written;
  }
  if (Status installed = (*scheduler)->install(job, pingURL, paths); !installed) return installed;
  if (recordFirst) return {};
  return lock.replaceFile("job.json", record, 0600);
}

Status listJobs(World& world, std::ostream& out) {
  Result<std::string> root = jobRoot(world.environment());
  if (!root) return root.error();
  Result<std::vector<std::string>> names = sortedEntries(*root);
  if (!names) {
    // A missing root is the normal state before the first install. A root that exists but holds no
    // job directories prints nothing.
    if (names.error().kind != ErrorKind::NotFound) return names.error();
    out << "No managed TockWell jobs.\n";
    return {};
  }
  for (const std::string& name : *names) {
    const std::string dir = joinPath(*root, name);
    Result<EntryKind> kind = entryKind(dir);
    if (!kind) return kind.error();
    // The name came from the directory listing, so a missing entry was removed in the meantime;
    // that ends the listing with an error.
    if (*kind == EntryKind::Missing) return systemError("lstat", dir, ENOENT);
    if (*kind != EntryKind::Directory) continue;
    Result<installedJob> job = readJobRecord(dir);
    if (!job) return job.error();
    out << job->Name << '\t' << job->Scheduler << '\t' << job->Schedule << '\t'
        << joinWords(job->Command) << '\n';
  }
  return {};
}

Status jobStatus(World& world, const std::string& name, std::ostream& out) {
  const EnvList& env = world.environment();
  std::string dir;
  Result<installedJob> job = namedRecord(env, name, dir);
  if (!job) return job.error();
  // A job that another user could have swapped is not reported as fine.
  if (Status safe = checkJobTree(env); !safe) return safe;
  // checkJobTree stops at the job root, so the job's own directory needs this separate check.
  if (Status safe = checkSafeDirectory(dir); !safe) return safe;
  Result<std::unique_ptr<Scheduler>> scheduler = schedulerFor(job->Scheduler, world);
  if (!scheduler) return scheduler.error();
  return (*scheduler)->status(*job, out);
}

Status removeJob(World& world, const std::string& name) {
  const EnvList& env = world.environment();
  std::string dir;
  DirectoryLock lock;
  // Stands in when jobDir fails. namedRecord then fails in the same jobDir call and returns that
  // error before this one is looked at.
  Status locked = Error{"invalid job name"};
  if (Result<std::string> found = jobDir(env, name); found) {
    // Wait for an install of this job to finish. A directory that cannot be opened is left to
    // the record read below, which reports why.
    locked = lock.acquire(*found);
  }
  Result<installedJob> job = namedRecord(env, name, dir);
  if (!job) return job.error();
  // The record was readable, but without the lock an install could be writing the same files, so
  // nothing is deleted.
  if (!locked) return locked;
  Result<std::unique_ptr<Scheduler>> scheduler = schedulerFor(job->Scheduler, world);
  if (!scheduler) return scheduler.error();
  // The scheduler entry goes while job.json still exists: if this step fails, the record remains
  // and the removal can be repeated.
  if (Status removed = (*scheduler)->remove(*job); !removed) return removed;
  if (Status s = removeIfPresent(lock.removeFile("url")); !s) return s;
  if (Status s = removeIfPresent(lock.removeFile("job.json")); !s) return s;
  if ((*scheduler)->runsScript()) {
    if (Status s = removeIfPresent(lock.removeFile("run.sh")); !s) return s;
  }
  // The lock is still held here. An install waiting for it finds the directory gone and starts
  // over in makePrivateDirectory.
  return removeDirectory(dir);
}

int jobCommand(const std::vector<std::string>& args, World& world, std::ostream& out,
               std::ostream& err) {
  const std::size_t n = args.size();
  // Absent words refer to this empty string, so a0 to a2 can be compared without bounds checks; n
  // tells an absent word from an empty one.
  static const std::string none;
  const std::string& a0 = n > 0 ? args[0] : none;
  const std::string& a1 = n > 1 ? args[1] : none;
  const std::string& a2 = n > 2 ? args[2] : none;

  if (n == 0 || (n == 1 && isHelp(a0))) return printHelp(out);
  if (n == 1 && a0 == "list") {
    if (Status listed = listJobs(world, out); !listed) {
      // The lines of jobs before the failing one are already in out; flushing puts them ahead of
      // the error message.
      out.flush();
      return fail(err, "could not list jobs:", listed.error(), 1);
    }
    out.flush();
    return 0;
  }
  if (n == 2 && a0 == "status") {
    if (Status checked = jobStatus(world, a1, out); !checked) {
      return fail(err, "could not check job status:", checked.error(), 1);
    }
    out.flush();
    return 0;
  }
  if (n == 2 && a0 == "remove") {
    if (Status removed = removeJob(world, a1); !removed) {
      return fail(err, "could not remove job:", removed.error(), 1);
    }
    out << "Removed TockWell job " << a1 << "\n";
    out.flush();
    return 0;
  }
  // Known commands with the wrong number of words end here too: "status" without a name, or "list"
  // with an extra word, gets this message and status 2.
  if (a0 != "install") {
    return Reporter(err).fail("unknown job command; run 'tockwell job --help'", 2);
  }
  // Help counts only when it is the whole request. Longer word lists go to the parser, so a "help"
  // among the words of the job's own command is not taken for a request.
  if ((n == 2 && isHelp(a1)) || (n == 3 && a1 == "help" && a2 == "install")) {
    return printHelp(out);
  }
  return install(std::vector<std::string>(args.begin() + 1, args.end()), world, out, err);
}

}  // namespace tockwell::jobs
