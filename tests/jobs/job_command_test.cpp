// The job command, mostly run black-box on the built client in a sandboxed HOME with the fake
// crontab and systemctl.
#include "jobs/job_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/job_sandbox.h"
#include "jobs/job_store.h"
#include "support/binary_under_test.h"
#include "support/child_process.h"
#include "support/fake_world.h"

namespace tockwell::jobs {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::JobSandbox;
using testing::modeOf;
using testing::ProcessResult;
using testing::readFile;
using Words = std::vector<std::string>;

// The two URLs differ in their key and in their path prefix, so a test that offers the second
// after installing the first can tell from the stored file which of them was kept.
const std::string kURL = "https://hc.example.com/v1/ping/k3y-s3cr3t/nightly";
const std::string kOtherURL = "https://hc.example.com/api/v1/ping/0th3r-s3cr3t/nightly";
const std::string kUsage = "tockwell: unknown job command; run 'tockwell job --help'\n";

// The position of the words matters: a later test swaps the option at index 7, the URL source, and
// inserts a value at index 8. The command stands last, so words appended to the result become
// arguments of the command.
Words cronInstall(const std::string& name, const std::string& schedule = "0 2 * * *") {
  return {"install",    "--name", name,          "--scheduler", "cron",
          "--schedule", schedule, "--url-stdin", "--",          "/usr/local/bin/my-job"};
}

// Same shape as the cron variant, but the schedule is a systemd calendar expression instead of
// five cron fields.
Words systemdInstall(const std::string& name) {
  return {"install",    "--name",         name,          "--scheduler", "systemd",
          "--schedule", "*-*-* 02:00:00", "--url-stdin", "--",          "/usr/local/bin/my-job"};
}

// Standard error must be empty too, so a command that succeeds with a warning fails here. All
// three checks are non-fatal, so one run shows every difference.
void expectOk(const ProcessResult& r, const std::string& out) {
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 0);
}

// Requires empty standard output, so it does not suit a listing that prints some rows before it
// fails; such tests compare the fields themselves.
void expectFailure(const ProcessResult& r, int status, const std::string& err) {
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

std::string installed(const std::string& name, const std::string& scheduler) {
  return "Installed " + name + " as a " + scheduler +
         " job. Run 'tockwell job list' to inspect it.\n";
}

// Every regular file under dir whose content holds needle.
std::vector<std::string> filesContaining(const std::string& dir, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // is_regular_file() follows symbolic links, so the second test is needed to keep a link to a
    // matching file from being reported as a second copy.
    if (entry.is_regular_file() && !entry.is_symlink() &&
        readFile(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  // The iterator gives no particular order. Callers compare with a one-element list, where order
  // cannot matter.
  return found;
}

// Runs the command in-process with a fake world and string streams, so it can also assert that
// neither help nor a usage error starts an outside tool.
TEST(JobCommand, HelpAndUnknownCommands) {
  const std::string help(jobHelpText());
  struct Case {
    Words args;
    int status;
    std::string out;
    std::string err;
  };
  // A help word directly after install gives the help text, even with more words behind it, but
  // once a -- and a command follow, --help is parsed as an install option and refused. Help goes
  // to standard output with status 0, errors to standard error with status 2.
  const Case cases[] = {
      {{}, 0, help, ""},
      {{"help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--help"}, 0, help, ""},
      {{"install", "--help"}, 0, help, ""},
      {{"install", "help"}, 0, help, ""},
      {{"install", "-h"}, 0, help, ""},
      {{"install", "help", "install"}, 0, help, ""},
      {{"help", "install"}, 2, "", kUsage},
      {{"list", "extra"}, 2, "", kUsage},
      {{"status"}, 2, "", kUsage},
      {{"remove"}, 2, "", kUsage},
      {{"status", "a", "b"}, 2, "", kUsage},
      {{"List"}, 2, "", kUsage},
      {{"--name"}, 2, "", kUsage},
      {{"install"},
       2,
       "",
       "tockwell: invalid job install: use -- before a command\n"
       "Run 'tockwell job --help' for options.\n"},
      {{"install", "--help", "--", "/x"},
       2,
       "",
       "tockwell: invalid job install: unknown option \"--help\"\n"
       "Run 'tockwell job --help' for options.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    std::string shown;
    // Brackets keep word boundaries visible in a failure message: status with two names shows as
    // [status][a][b], and the case without arguments shows as nothing.
    for (const std::string& w : c.args) shown += "[" + w + "]";
    // A new world for each case, so the check for no tool calls cannot be upset by an earlier one.
    tockwell::testing::FakeWorld world;
    EXPECT_EQ(jobCommand(c.args, world, out, err), c.status) << shown;
    EXPECT_TRUE(world.toolCalls().empty()) << shown;
    EXPECT_EQ(out.str(), c.out) << shown;
    EXPECT_EQ(err.str(), c.err) << shown;
  }
}

TEST(JobCommand, HelpTextLayout) {
  const std::string help(jobHelpText());
  ASSERT_EQ(help.back(), '\n');
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(help.rfind("Manage scheduled heartbeat jobs for the current account.\n\nUsage:\n", 0),
            0u);
  // Option descriptions begin in the 24th column, continuation lines too.
  const std::size_t begin = help.find("Options:\n") + 9;
  // "Options:" and its newline are 9 characters, so begin is the start of the first option line.
  // The block ends at the next blank line, and getline still returns the last line although its
  // newline is cut off.
  const std::size_t end = help.find("\n\n", begin);
  std::istringstream options(help.substr(begin, end - begin));
  std::vector<std::string> names;
  for (std::string line; std::getline(options, line);) {
    // Fatal, because the next two checks index into the line: column 24 is index 23, and the
    // character before it, index 22, must exist as well.
    ASSERT_GT(line.size(), 23u) << line;
    EXPECT_EQ(line[22], ' ') << line;
    EXPECT_NE(line[23], ' ') << line;
    // An option line starts with two spaces and two dashes. Its name runs from index 2 to the next
    // space: for "  --name ..." that space is at index 8, so 6 characters, "--name", are taken.
    if (line.rfind("  --", 0) == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      // Any other line continues a description, so nothing but spaces may stand before index 23.
      EXPECT_EQ(line.find_first_not_of(' '), 23u) << line;
    }
  }
  // Compares order as well as content: adding, dropping or moving an option in the help text means
  // changing this list.
  EXPECT_EQ(names, (Words{"--name", "--scheduler", "--schedule", "--url-stdin", "--url-file",
                          "--context", "--namespace", "--image", "--client-image", "--pull-secret",
                          "--timezone", "--pod-security", "--run-as-user", "--"}));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own sandbox, and
// files, crontab and call log carry over only between the steps of one test.
class JobCommandTest : public ::testing::Test {
 protected:
  std::string jobFile(const std::string& name, const std::string& file) const {
    return sandbox_.jobPath(name, file);
  }
  // The input is what the client reads on standard input. It stays empty for commands that take no
  // URL and for installs that name a URL file.
  ProcessResult job(const Words& args, const std::string& input = {}) const {
    return sandbox_.job(args, input);
  }

  JobSandbox sandbox_;
};

// Each step builds on the state left by the one before: install, list, status, update, remove,
// then list and status of a job that is gone.
TEST_F(JobCommandTest, CronJobFromInstallToRemoval) {
  expectOk(job(cronInstall("nightly"), kURL + "\n"), installed("nightly", "cron"));

  for (const std::string& dir :
       Words{sandbox_.home() + "/.config", sandbox_.home() + "/.config/tockwell",
             sandbox_.jobsDir(), sandbox_.jobPath("nightly")}) {
    // The sandboxed home starts without these directories, so the client made each level itself
    // and each must be closed to other users.
    EXPECT_EQ(modeOf(dir), 0700) << dir;
  }
  const std::string url = jobFile("nightly", "url");
  const std::string script = jobFile("nightly", "run.sh");
  // The input here ends in a newline and the update below sends none, yet the stored file ends in
  // exactly one newline both times.
  EXPECT_EQ(readFile(url), kURL + "\n");
  EXPECT_EQ(modeOf(url), 0600);
  // The script exports the path of the URL file, not the URL, so it holds no secret. The expected
  // path of the client is the canonical one, with symbolic links resolved, and exec replaces the
  // shell with the client.
  EXPECT_EQ(readFile(script), "#!/bin/sh\nexport TOCKWELL_HEARTBEAT_CONFIG='" + url + "'\nexec '" +
                                  fs::canonical(TOCKWELL_BINARY).string() +
                                  "' run -- '/usr/local/bin/my-job'\n");
  EXPECT_EQ(modeOf(script), 0700);
  // Compared byte for byte, which fixes field order and indentation, and shows that the options a
  // cron job does not use are left out of the record.
  EXPECT_EQ(readFile(jobFile("nightly", "job.json")),
            "{\n  \"name\": \"nightly\",\n  \"scheduler\": \"cron\",\n  \"schedule\": \"0 2 * * "
            "*\",\n  \"command\": [\n    \"/usr/local/bin/my-job\"\n  ]\n}\n");
  EXPECT_EQ(modeOf(jobFile("nightly", "job.json")), 0600);
  // The trailing comment is the marker that ties a crontab line to its job; the schedule and the
  // quoted script path come before it.
  const std::string line = "0 2 * * * '" + script + "' # tockwell-job:nightly\n";
  EXPECT_EQ(sandbox_.crontab(), line);
  // The table is read before it is written. "crontab -" replaces the whole table from standard
  // input, so lines of other origin survive only because the client reads them first and writes
  // them back.
  EXPECT_EQ(sandbox_.calls(), "crontab -l\ncrontab -\n");

  // The secret is in the URL file and nowhere else: not in the table, the calls, the other files.
  EXPECT_EQ(filesContaining(sandbox_.root(), "k3y-s3cr3t"), Words{url});

  expectOk(job({"list"}), "nightly\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");
  expectOk(job({"status", "nightly"}),
           "nightly: cron entry installed; next run follows 0 2 * * * in the host timezone\n");

  // An update replaces the URL, the record and the line, which moves to the end.
  sandbox_.setCrontab(line + "MAILTO=x\n");
  expectOk(job(cronInstall("nightly", "5 4 * * 1-5"), kOtherURL), installed("nightly", "cron"));
  EXPECT_EQ(readFile(url), kOtherURL + "\n");
  EXPECT_EQ(sandbox_.crontab(), "MAILTO=x\n5 4 * * 1-5 '" + script + "' # tockwell-job:nightly\n");
  expectOk(job({"list"}), "nightly\tcron\t5 4 * * 1-5\t/usr/local/bin/my-job\n");
  // The URL is replaced by way of a temporary file with this suffix; one left behind would make
  // the next install fail, as a later test shows.
  EXPECT_FALSE(exists(url + ".new"));

  expectOk(job({"remove", "nightly"}), "Removed TockWell job nightly\n");
  // Only the job's own line is taken out; the unrelated line is kept as it was.
  EXPECT_EQ(sandbox_.crontab(), "MAILTO=x\n");
  EXPECT_FALSE(exists(sandbox_.jobPath("nightly")));
  // Nothing is left in the job root but the shared lock of the crontab.
  EXPECT_EQ(fs::directory_iterator(sandbox_.jobsDir())->path().filename(), ".crontab.lock");
  // The check above looks only at the first entry the iterator gives; a distance of 1 proves that
  // there is no second one.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.jobsDir()), fs::directory_iterator()), 1);
  // The output is empty because the job root still exists. The message about no managed jobs
  // appears only when that directory is missing.
  expectOk(job({"list"}), "");
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: open " + jobFile("nightly", "job.json") +
                    ": no such file or directory\n");
}

TEST_F(JobCommandTest, SystemdJobFromInstallToRemoval) {
  // The trailing slash is deliberate input: the script path expected in the service unit below has
  // a single slash after xdg, so the client must join the paths cleanly.
  sandbox_.setConfigHome(sandbox_.root() + "/xdg/");
  expectOk(job(systemdInstall("nightly"), kURL), installed("nightly", "systemd"));
  const std::string service = sandbox_.root() + "/xdg/systemd/user/tockwell-nightly.service";
  const std::string timer = sandbox_.root() + "/xdg/systemd/user/tockwell-nightly.timer";
  const std::string script = sandbox_.root() + "/xdg/tockwell/jobs/nightly/run.sh";
  // The service has no [Install] section, since it is the timer that gets enabled. The script path
  // is in double quotes, so a space in it would not split it into two words for systemd.
  EXPECT_EQ(readFile(service),
            "[Unit]\nDescription=TockWell monitored job nightly\n[Service]\nType=oneshot\n"
            "ExecStart=\"" +
                script + "\"\n");
  // The timer names no unit, so systemd starts the service with the same base name; the two file
  // names must stay in step. Persistent=true makes systemd catch up on a run missed while the
  // timer was inactive.
  EXPECT_EQ(readFile(timer),
            "[Unit]\nDescription=Schedule TockWell job nightly\n[Timer]\n"
            "OnCalendar=*-*-* 02:00:00\nPersistent=true\n[Install]\nWantedBy=timers.target\n");
  EXPECT_EQ(modeOf(service), 0600);
  EXPECT_EQ(modeOf(timer), 0600);
  EXPECT_EQ(modeOf(script), 0700);
  EXPECT_EQ(readFile(jobFile("nightly", "url")), kURL + "\n");
  // The reload has to come first: the user manager must read the new unit files before it can
  // enable the timer.
  EXPECT_EQ(sandbox_.calls(),
            "systemctl --user daemon-reload\n"
            "systemctl --user enable --now tockwell-nightly.timer\n");
  EXPECT_EQ(filesContaining(sandbox_.root(), "k3y-s3cr3t"), Words{jobFile("nightly", "url")});

  // Empties the log so that the comparison below sees the calls of status alone.
  sandbox_.clearCalls();
  expectOk(job({"status", "nightly"}),
           "nightly: systemd user timer enabled and active; calendar *-*-* 02:00:00\n");
  EXPECT_EQ(sandbox_.calls(),
            "systemctl --user is-enabled --quiet tockwell-nightly.timer\n"
            "systemctl --user is-active --quiet tockwell-nightly.timer\n");
  sandbox_.failTool("systemctl-is-active");
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: systemd user timer is not active\n");
  // The is-active failure set above is still in force. That the message now speaks of the enabled
  // state shows that this check comes first and ends the status command.
  sandbox_.failTool("systemctl-is-enabled");
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: systemd user timer is not enabled\n");

  sandbox_.clearCalls();
  // Both status failures are still set, and removal succeeds all the same, because it never asks
  // for the enabled or active state.
  expectOk(job({"remove", "nightly"}), "Removed TockWell job nightly\n");
  // The timer is disabled and stopped first; the reload comes last, so that the manager drops the
  // units whose files are gone.
  EXPECT_EQ(sandbox_.calls(),
            "systemctl --user disable --now tockwell-nightly.timer\n"
            "systemctl --user daemon-reload\n");
  EXPECT_FALSE(exists(service));
  EXPECT_FALSE(exists(timer));
  EXPECT_FALSE(exists(sandbox_.jobPath("nightly")));
}

// Removal completes when what it removes was already deleted by hand: a unit file, both of them
// (then systemd no longer knows the timer, and a failing disable is no error), a job file. A
// failing disable while a unit file is still there stops it.
TEST_F(JobCommandTest, SystemdRemovalCompletesWhatWasDeletedByHand) {
  const std::string service = sandbox_.unitDir() + "/tockwell-nightly.service";
  const std::string timer = sandbox_.unitDir() + "/tockwell-nightly.timer";
  const struct {
    Words deleted;
    bool disableFails;
  } cases[] = {
      {{service}, false},
      {{timer}, false},
      {{service, timer}, true},
      {{jobFile("nightly", "url"), jobFile("nightly", "run.sh")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted.front());
    // Each round installs the same name afresh, so it also relies on the previous round having
    // removed the job completely.
    expectOk(job(systemdInstall("nightly"), kURL), installed("nightly", "systemd"));
    for (const std::string& path : c.deleted) fs::remove(path);
    if (c.disableFails) sandbox_.failTool("systemctl-disable");
    expectOk(job({"remove", "nightly"}), "Removed TockWell job nightly\n");
    EXPECT_FALSE(exists(service));
    EXPECT_FALSE(exists(timer));
    EXPECT_FALSE(exists(sandbox_.jobPath("nightly")));
    // Without this, the failing disable of the third case would carry over to the fourth, where
    // both unit files exist, and would stop its removal, as the last part of this test shows.
    sandbox_.clearFailures();
  }

  expectOk(job(systemdInstall("nightly"), kURL), installed("nightly", "systemd"));
  sandbox_.failTool("systemctl-disable");
  expectFailure(job({"remove", "nightly"}), 1,
                "tockwell: could not remove job: could not disable user timer\n");
  // The record must survive a stopped removal: status and remove find out from it which scheduler
  // the job belongs to, so the removal can be tried again.
  EXPECT_TRUE(exists(jobFile("nightly", "job.json")));
}

TEST_F(JobCommandTest, SystemdInstallFailuresKeepTheRecordUnwritten) {
  sandbox_.failTool("systemctl-daemon-reload");
  expectFailure(job(systemdInstall("nightly"), kURL), 1,
                "tockwell: could not install job: systemd user manager is unavailable\n");
  // The script is there but the record is not, which fixes the order of an install: job files,
  // then the scheduler, and the record only after the scheduler has accepted the job.
  EXPECT_TRUE(exists(jobFile("nightly", "run.sh")));
  EXPECT_FALSE(exists(jobFile("nightly", "job.json")));
}

// The outside tools get the client's environment without its secrets, everything else unchanged.
TEST_F(JobCommandTest, OutsideToolsGetNoSecretOfTheClient) {
  // The inherited URL is not the one being installed, so if its key turns up in a tool's
  // environment it can only have come from the client's own environment.
  sandbox_.addEnvironment({"TOCKWELL_HEARTBEAT_URL=" + kOtherURL,
                           "TOCKWELL_HEARTBEAT_CONFIG=/secret/url", "TOCKWELL_API_TOKEN=t0k3n",
                           "TOCKWELL_API_TOKEN_FILE=/secret/token", "LANG=C.UTF-8"});
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  const std::string env = readFile(sandbox_.state() + "/env.1");
  // Names and values are both searched, so a value passed on under another name is found too. The
  // token name is also a prefix of the name of the token file variable and so covers both.
  for (const char* secret : {"TOCKWELL_HEARTBEAT_URL", "TOCKWELL_HEARTBEAT_CONFIG",
                             "TOCKWELL_API_TOKEN", "0th3r-s3cr3t", "t0k3n"}) {
    EXPECT_EQ(env.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(env.find("LANG=C.UTF-8\n"), std::string::npos);
  EXPECT_NE(env.find("HOME=" + sandbox_.home() + "\n"), std::string::npos);
}

// Started by a parent that ignored SIGCHLD, the client still sees how its outside tools ended.
TEST_F(JobCommandTest, AToolFailureCountsUnderAParentThatIgnoredChildSignals) {
  sandbox_.failTool("crontab-install");
  testing::LaunchOptions options;
  options.input = kURL;
  // An ignored signal stays ignored across exec. With SIGCHLD ignored the kernel discards the exit
  // status of children and waiting for them fails, so the client must deal with the inherited
  // setting to notice the failed crontab call.
  options.ignoredSignals = {SIGCHLD};
  // The command line is put together by hand because the fixture's job() accepts only words and
  // input, not launch options.
  Words argv = {TOCKWELL_BINARY, "job"};
  const Words args = cronInstall("nightly");
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildProcess child(argv, sandbox_.environment(), options);
  expectFailure(child.finish(), 1, "tockwell: could not install job: could not update crontab\n");
}

// A crontab line deleted by hand: removal completes all the same.
TEST_F(JobCommandTest, CronRemovalCompletesWithoutItsLine) {
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  sandbox_.setCrontab("MAILTO=x\n");
  expectOk(job({"remove", "nightly"}), "Removed TockWell job nightly\n");
  EXPECT_EQ(sandbox_.crontab(), "MAILTO=x\n");
  EXPECT_FALSE(exists(sandbox_.jobPath("nightly")));
}

TEST_F(JobCommandTest, CronStatusNeedsALineOfItsOwn) {
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  expectOk(job(cronInstall("nightly2"), kURL), installed("nightly2", "cron"));
  // Only nightly2's line is left; its marker contains nightly's, but does not end with it.
  sandbox_.setCrontab("0 2 * * * '" + jobFile("nightly2", "run.sh") +
                      "' # tockwell-job:nightly2\n");
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: cron entry is missing\n");
  // The fake tool prints a message of its own, but the client must report only its own text. The
  // line of nightly2 is in the table, so the failed read is the only reason left for an error.
  sandbox_.failTool("crontab-list", "crontab: cannot read\n");
  expectFailure(job({"status", "nightly2"}), 1,
                "tockwell: could not check job status: could not read crontab\n");
}

TEST_F(JobCommandTest, CronInstallFailureLeavesAPartialJob) {
  sandbox_.failTool("crontab-install");
  expectFailure(job(cronInstall("nightly"), kURL), 1,
                "tockwell: could not install job: could not update crontab\n");
  // The URL and the script are written before the crontab is touched, so they remain when the
  // crontab update fails.
  EXPECT_TRUE(exists(jobFile("nightly", "url")));
  EXPECT_TRUE(exists(jobFile("nightly", "run.sh")));
  EXPECT_FALSE(exists(jobFile("nightly", "job.json")));
  // The partial directory blocks the listing until a reinstall completes it.
  expectFailure(job({"list"}), 1,
                "tockwell: could not list jobs: open " + jobFile("nightly", "job.json") +
                    ": no such file or directory\n");
  // Deletes the file that makes the fake crontab refuse an update, so the reinstall over the
  // partial directory can go through.
  fs::remove(sandbox_.state() + "/fail-crontab-install");
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  expectOk(job({"list"}), "nightly\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");
}

TEST_F(JobCommandTest, RefusesAChangedSchedulerBeforeWritingAnything) {
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  const std::string record = readFile(jobFile("nightly", "job.json"));
  const std::string table = sandbox_.crontab();
  sandbox_.clearCalls();
  // Offers a different URL on purpose: the unchanged URL file below then proves that the refusal
  // came before the first write, not after a rewrite with the same content.
  expectFailure(job(systemdInstall("nightly"), kOtherURL), 1,
                "tockwell: could not install job: remove the existing job before changing its "
                "scheduler\n");
  EXPECT_EQ(readFile(jobFile("nightly", "url")), kURL + "\n");
  EXPECT_EQ(readFile(jobFile("nightly", "job.json")), record);
  EXPECT_EQ(sandbox_.crontab(), table);
  // The log was cleared after the first install, so a missing file means that the refused install
  // started no tool at all.
  EXPECT_FALSE(exists(sandbox_.state() + "/calls"));
  EXPECT_FALSE(exists(sandbox_.unitDir()));
}

TEST_F(JobCommandTest, RefusesAMovedKubernetesJobBeforeAnyClusterCall) {
  fs::create_directories(sandbox_.jobPath("nightly"));
  // Writes the record by hand to stand for a job installed earlier. There is no URL file beside
  // it, so the absence of one at the end shows that nothing was written.
  std::ofstream(jobFile("nightly", "job.json"))
      << R"({"name": "nightly", "scheduler": "kubernetes", "schedule": "0 2 * * *",)"
      << R"( "command": ["/app/my-job"], "context": "cluster-a", "namespace": "jobs"})";
  const Words base = {"install",        "--name",
                      "nightly",        "--scheduler",
                      "kubernetes",     "--schedule",
                      "0 2 * * *",      "--url-stdin",
                      "--image",        "registry.example.com/job:1",
                      "--client-image", "registry.example.com/cli:1"};
  // No kubectl is on PATH here: reaching the cluster would fail with another message.
  for (const Words& target : {Words{"--context", "cluster-b", "--namespace", "jobs"},
                              Words{"--context", "cluster-a", "--namespace", "other"}}) {
    // The target options have to go in before the --, because everything after it belongs to the
    // command. The first target changes only the context, the second only the namespace, so each
    // is checked alone.
    Words args = base;
    args.insert(args.end(), target.begin(), target.end());
    args.insert(args.end(), {"--", "/app/my-job"});
    expectFailure(job(args, kURL), 1,
                  "tockwell: could not install job: remove the existing Kubernetes job before "
                  "changing its context or namespace\n");
  }
  EXPECT_FALSE(exists(jobFile("nightly", "url")));
}

TEST_F(JobCommandTest, RefusesJobPathsThatAreNotDirectories) {
  fs::create_directories(sandbox_.jobsDir());
  fs::create_directories(sandbox_.root() + "/elsewhere");
  std::ofstream(sandbox_.jobPath("file")) << "x";
  // The link leads to a real directory, so a check that followed links would accept it and the job
  // files would land outside the job root.
  fs::create_directory_symlink(sandbox_.root() + "/elsewhere", sandbox_.jobPath("link"));
  for (const char* name : {"file", "link"}) {
    expectFailure(job(cronInstall(name), kURL), 1,
                  "tockwell: could not install job: job path is not a directory\n");
  }
  EXPECT_TRUE(fs::is_empty(sandbox_.root() + "/elsewhere"));
  EXPECT_FALSE(exists(sandbox_.state() + "/calls"));
}

TEST_F(JobCommandTest, ALeftOverTemporaryFileFailsTheInstall) {
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  std::ofstream(jobFile("nightly", "url.new")) << "left over";
  expectFailure(
      job(cronInstall("nightly"), kOtherURL), 1,
      "tockwell: could not install job: open " + jobFile("nightly", "url.new") + ": file exists\n");
  // The temporary file is not overwritten when it already exists, so the install stops there: the
  // old URL stays in force and the stray file keeps its content.
  EXPECT_EQ(readFile(jobFile("nightly", "url")), kURL + "\n");
  EXPECT_EQ(readFile(jobFile("nightly", "url.new")), "left over");
  // Removal leaves the stray file and so cannot delete the directory.
  const ProcessResult removed = job({"remove", "nightly"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.err, "tockwell: could not remove job: remove " + sandbox_.jobPath("nightly") +
                             ": directory not empty\n");
}

TEST_F(JobCommandTest, BadURLsAndConfigurationWriteNothing) {
  expectFailure(job(cronInstall("nightly"), "http://hc.example.com/v1/ping/k/s\n"), 2,
                "tockwell: could not read the ping URL: invalid ping URL\n");
  // The text is no valid URL either, but the message names the length, so the length is checked
  // before the form.
  expectFailure(job(cronInstall("nightly"), std::string(4097, 'h')), 2,
                "tockwell: could not read the ping URL: URL is too long\n");
  const std::string shared = sandbox_.root() + "/shared-url";
  std::ofstream(shared) << kURL;
  // Readable by the group, which is enough for the file to be refused as a source of the URL.
  fs::permissions(shared, fs::perms(0640));
  Words fromFile = cronInstall("nightly");
  // Index 7 holds --url-stdin. After both edits the words there are --url-file, the path and --,
  // so the command still follows its separator.
  fromFile[7] = "--url-file";
  fromFile.insert(fromFile.begin() + 8, shared);
  expectFailure(job(fromFile), 2,
                "tockwell: could not read the ping URL: URL source must be a private regular "
                "file\n");
  // Covers all three refusals above: a bad URL ends the install before even the configuration
  // directory is made.
  EXPECT_FALSE(exists(sandbox_.home() + "/.config"));

  fs::permissions(shared, fs::perms(0600));
  // The same file with the same content is accepted at mode 0600, so its permissions were the only
  // reason for the refusal.
  expectOk(job(fromFile), installed("nightly", "cron"));
  EXPECT_EQ(readFile(jobFile("nightly", "url")), kURL + "\n");

  // A relative configuration home would point elsewhere with each working directory. It is refused
  // with status 1, whereas the bad URL sources above gave status 2.
  sandbox_.setConfigHome("relative/config");
  expectFailure(job(cronInstall("other"), kURL), 1,
                "tockwell: could not install job: config directory must be absolute\n");
  expectFailure(job({"list"}), 1,
                "tockwell: could not list jobs: config directory must be absolute\n");
}

TEST_F(JobCommandTest, NamesOutsideTheRuleAreRefused) {
  // Parent references, a slash, a dot and a leading dash. The names become path components, so a
  // name such as ../../etc would otherwise lead out of the job root.
  for (const char* name : {"..", "a/b", "a.b", "-x", "../../etc"}) {
    expectFailure(job({"status", name}), 1,
                  "tockwell: could not check job status: invalid job name\n");
    expectFailure(job({"remove", name}), 1, "tockwell: could not remove job: invalid job name\n");
  }
  // Install rejects the name while parsing its options, hence status 2 and the usage hint; status
  // and remove report it as a failed operation with status 1.
  expectFailure(job(cronInstall("../x"), kURL), 2,
                "tockwell: invalid job install: name must use letters, digits, underscore or "
                "dash\nRun 'tockwell job --help' for options.\n");
}

TEST_F(JobCommandTest, ListsInNameOrderAndStopsAtABrokenDirectory) {
  // The job root does not exist yet, which gives a message; an existing but empty root, created
  // next, gives no output.
  expectOk(job({"list"}), "No managed TockWell jobs.\n");
  fs::create_directories(sandbox_.jobsDir());
  expectOk(job({"list"}), "");

  Words spaced = cronInstall("b-job");
  spaced.insert(spaced.end(), {"two words", "it's"});
  expectOk(job(spaced, kURL), installed("b-job", "cron"));
  expectOk(job(cronInstall("A-job"), kURL), installed("A-job", "cron"));
  expectOk(job(cronInstall("c-job"), kURL), installed("c-job", "cron"));
  // Files (a crontab lock held by another client, say) and links are skipped.
  std::ofstream(sandbox_.jobsDir() + "/.crontab.lock").flush();
  fs::create_directory_symlink(sandbox_.jobPath("c-job"), sandbox_.jobPath("a-link"));
  // The jobs were installed in the order b, A, c, so the rows are sorted by byte value, capitals
  // first. Command words are joined by single spaces without quoting, so a row is for reading and
  // cannot be split back into words.
  expectOk(job({"list"}),
           "A-job\tcron\t0 2 * * *\t/usr/local/bin/my-job\n"
           "b-job\tcron\t0 2 * * *\t/usr/local/bin/my-job two words it's\n"
           "c-job\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");

  // Sorts after b-job and before c-job: two rows are already printed when the missing record stops
  // the listing, and c-job is not reached.
  fs::create_directory(sandbox_.jobPath("b-partial"));
  const ProcessResult listed = job({"list"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out,
            "A-job\tcron\t0 2 * * *\t/usr/local/bin/my-job\n"
            "b-job\tcron\t0 2 * * *\t/usr/local/bin/my-job two words it's\n");
  EXPECT_EQ(listed.err, "tockwell: could not list jobs: open " + jobFile("b-partial", "job.json") +
                            ": no such file or directory\n");
}

TEST_F(JobCommandTest, EditedRecords) {
  expectOk(job(cronInstall("nightly"), kURL), installed("nightly", "cron"));
  const std::string record = jobFile("nightly", "job.json");
  const std::string original = readFile(record);

  // A record naming another job is listed by its own name but refused by status and remove.
  std::string renamed = original;
  // The quoted name is 9 characters long, and its first occurrence is the value of the name field.
  renamed.replace(renamed.find("\"nightly\""), 9, "\"daily\"");
  std::ofstream(record, std::ios::trunc) << renamed;
  expectOk(job({"list"}), "daily\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: job name mismatch\n");
  expectFailure(job({"remove", "nightly"}), 1,
                "tockwell: could not remove job: job name mismatch\n");

  // Starts again from the original text, so the scheduler is the only thing wrong with this
  // record.
  std::string unknown = original;
  unknown.replace(unknown.find("\"cron\""), 6, "\"at\"");
  std::ofstream(record, std::ios::trunc) << unknown;
  const std::string table = sandbox_.crontab();
  sandbox_.clearCalls();
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: unknown scheduler in job record\n");
  expectFailure(job({"remove", "nightly"}), 1,
                "tockwell: could not remove job: unknown scheduler in job record\n");
  // An unknown scheduler must be refused before any tool runs or any file is deleted, because the
  // client cannot tell where the job is scheduled.
  EXPECT_FALSE(exists(sandbox_.state() + "/calls"));
  EXPECT_EQ(sandbox_.crontab(), table);
  EXPECT_TRUE(exists(jobFile("nightly", "url")));

  std::ofstream(record, std::ios::trunc) << "{\"name\": \"nightly\", \"command\": \"/bin/x\"}";
  expectFailure(job({"status", "nightly"}), 1,
                "tockwell: could not check job status: invalid job record: \"command\" must be a "
                "list of strings\n");
}

TEST_F(JobCommandTest, CommandWordsReachTheRunnerUnchanged) {
  // Each word holds something that a shell would change or an option parser might take for itself:
  // spaces, both kinds of quotes, a backslash, a variable, a command substitution, a pattern and
  // two words that start with dashes.
  const Words words = {"/usr/local/bin/my job",
                       "it's",
                       "a\"b",
                       "back\\slash",
                       "$HOME",
                       "`id`",
                       "*",
                       "--name",
                       "-- x"};
  Words args = {"install",    "--name",    "quoting",     "--scheduler", "cron",
                "--schedule", "* * * * *", "--url-stdin", "--"};
  args.insert(args.end(), words.begin(), words.end());
  expectOk(job(args, kURL), installed("quoting", "cron"));

  // Let /bin/sh read the script with exec swapped for a function that prints each word.
  std::string script = readFile(jobFile("quoting", "run.sh"));
  // The newline in the search text ties the match to the start of a line, so "exec " inside a
  // quoted word is not taken for the command.
  const std::size_t exec = script.find("\nexec ");
  ASSERT_NE(exec, std::string::npos);
  script.replace(exec, 6, "\nshow ");
  const std::string probe = sandbox_.root() + "/probe.sh";
  // One pair of brackets for each argument: a word split in two would show as an extra pair, and
  // an expanded one would show changed text.
  std::ofstream(probe) << "show() { printf '[%s]' \"$TOCKWELL_HEARTBEAT_CONFIG\" \"$@\"; }\n"
                       << script;
  // The environment holds only HOME, so the configuration path must come from the script's own
  // export, and an expanded $HOME would show as /nonexistent.
  const ProcessResult shown = testing::runProcess({"/bin/sh", probe}, {"HOME=/nonexistent"});
  std::string expected = "[" + jobFile("quoting", "url") + "][" +
                         fs::canonical(TOCKWELL_BINARY).string() + "][run][--]";
  for (const std::string& word : words) expected += "[" + word + "]";
  EXPECT_EQ(shown.out, expected);
  EXPECT_EQ(shown.status, 0);

  // The same words must also survive the JSON record, which is read back here through the job
  // store instead of the client.
  Result<installedJob> stored = readJobRecord(sandbox_.jobPath("quoting"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Command, words);
}

}  // namespace
}  // namespace tockwell::jobs

namespace tockwell::jobs {
namespace {

// A change that leaves a directory of the job tree open to another user: a shell command run on
// the directory the client made ("base", "tockwell" or "root"), and what it needs.
struct TreeChange {
  // The name becomes part of the test name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* dir;
  const char* command;
  const char* needs;  // nullptr, "root" or a command on PATH
};

class UnsafeTree : public ::testing::TestWithParam<TreeChange> {
 protected:
  JobSandbox sandbox_;
};

// A tree that another user could change: install refuses before anything holding the URL is
// written, and the status of a job already there is not reported as fine.
TEST_P(UnsafeTree, IsRefusedBeforeTheURLIsWritten) {
  const TreeChange& change = GetParam();
  // A missing tool or missing root rights skips the case instead of failing it, since the change
  // could not be made.
  if (change.needs != nullptr) {
    const bool present =
        std::string(change.needs) == "root"
            ? ::geteuid() == 0
            : ::system(("command -v " + std::string(change.needs) + " >/dev/null").c_str()) == 0;
    if (!present) GTEST_SKIP() << "needs " << change.needs;
  }
  const std::string base = sandbox_.home() + "/.config";
  const std::map<std::string, std::string> dirs = {
      {"base", base}, {"tockwell", base + "/tockwell"}, {"root", sandbox_.jobsDir()}};
  const std::string& dir = dirs.at(change.dir);
  // Installing a job first makes the client create the whole tree, and gives the status check
  // below a job that was in order before the change.
  expectOk(sandbox_.job(cronInstall("kept"), kURL), installed("kept", "cron"));
  // Fatal, because with the directory unchanged the install below would rightly succeed and the
  // failures would mislead. The directory is passed as the last argument of the command.
  ASSERT_EQ(::system((std::string(change.command) + " '" + dir + "'").c_str()), 0);

  const ProcessResult refused = sandbox_.job(cronInstall("backup"), kURL);
  EXPECT_EQ(refused.status, 1);
  // Only the beginning is compared, because the reason after the directory depends on the kind of
  // change.
  EXPECT_THAT(refused.err, ::testing::StartsWith("tockwell: could not install job: unsafe "
                                                 "directory " +
                                                 dir + ": "));
  // The second job's directory must not exist at all, so the refusal comes before the first step
  // that could lead to a stored URL.
  EXPECT_FALSE(exists(sandbox_.jobPath("backup")));
  const ProcessResult status = sandbox_.job({"status", "kept"});
  EXPECT_EQ(status.status, 1);
  EXPECT_THAT(status.err, ::testing::HasSubstr("unsafe directory " + dir));
  // So that the sandbox can be cleaned up.
  ::system(("chown " + std::to_string(::geteuid()) + " '" + dir + "'; chmod 0700 '" + dir + "'")
               .c_str());
}

// Covers write access for everyone, for the group, and for others without read access, then an
// access list entry and a foreign owner. The last case needs root, because only root can give a
// directory away.
INSTANTIATE_TEST_SUITE_P(
    JobTree, UnsafeTree,
    ::testing::Values(TreeChange{"JobRootOpenToAll", "root", "chmod 0777", nullptr},
                      TreeChange{"ToolDirectoryOpenToItsGroup", "tockwell", "chmod 0770", nullptr},
                      TreeChange{"ConfigBaseWritableByOthers", "base", "chmod 0702", nullptr},
                      TreeChange{"AccessListGrantsAnotherUser", "tockwell",
                                 "setfacl -m u:65534:rwx", "setfacl"},
                      TreeChange{"OwnedByAnotherUser", "tockwell", "chown 65534", "root"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system that ignores chmod (vfat, CIFS, a bind mount that forces its own bits) would leave
// the URL readable by all: install stops before the URL is written.
TEST_F(JobCommandTest, RefusesAFileSystemThatDoesNotKeepPermissions) {
  if (::geteuid() != 0 || ::system("command -v bindfs >/dev/null") != 0 ||
      ::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root, bindfs and /dev/fuse to mount a file system that ignores chmod";
  }
  const std::string real = sandbox_.root() + "/real";
  const std::string mounted = sandbox_.root() + "/mounted";
  fs::create_directories(real);
  fs::create_directories(mounted);
  // The mount adds read permission for all and accepts chmod without applying it. A directory made
  // with 0700 therefore shows as 0700 | 0444 = 0744, the mode in the expected message.
  ASSERT_EQ(
      ::system(("bindfs --perms=a+r --chmod-ignore '" + real + "' '" + mounted + "'").c_str()), 0);
  sandbox_.setConfigHome(mounted);
  // The result is kept and the mount taken down before anything is checked, so a failed
  // expectation cannot leave it mounted under the sandbox.
  const ProcessResult refused = job(cronInstall("nightly"), kURL);
  ::system(("umount '" + mounted + "'").c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err,
              ::testing::HasSubstr("the file system does not keep permissions (0744 instead of "
                                   "0700)"));
  // Looks in the directory beneath the mount, where a written URL would still be found after
  // unmounting.
  EXPECT_FALSE(exists(real + "/tockwell/jobs/nightly/url"));
  EXPECT_EQ(sandbox_.calls(), "");
}

}  // namespace
}  // namespace tockwell::jobs
