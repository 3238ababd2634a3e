// The files and lines written, judged by the real tools: the system's crontab under a throw-away
// user, and systemd-analyze on the unit files. Skipped where the tool (or root, to make a user) is
// missing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/job_sandbox.h"
#include "jobs/job_store.h"
#include "jobs/systemd.h"
#include "support/binary_under_test.h"
#include "support/fake_world.h"

namespace tockwell::jobs {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;

// The k3y-s3cr3t part is a marker that the crontab test searches for, to show that the URL does
// not end up in the table.
const std::string kURL = "https://hc.example.com/v1/ping/k3y-s3cr3t/nightly";

// Looks in fixed directories, first match wins, and ignores PATH, so that administration tools in
// the sbin directories are found even when the caller's PATH lacks them. The empty string means
// not found, which the tests turn into a skip.
std::string findTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

TEST(SystemdAnalyze, AcceptsTheHelpCalendar) {
  const std::string analyze = findTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  EXPECT_EQ(runProcess({analyze, "calendar", "*-*-* 02:00:00"}, {"PATH=/usr/bin:/bin"}).status, 0);
}

TEST(SystemdAnalyze, VerifiesTheUnitFilesWritten) {
  const std::string analyze = findTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::JobSandbox sandbox;
  // A configuration path with spaces, a specifier and variables, which must all stay literal.
  // (systemd refuses quotes and backslashes in an executable's path however they are escaped.)
  sandbox.setConfigHome(sandbox.root() + "/my config 100%h ${HOME} $USER");
  // The environment is taken from the sandbox at this point, so the configuration home has to be
  // set before the world is built.
  testing::FakeWorld world(sandbox.environment());
  // systemctl is scripted to succeed, so the units are written and "registered" without touching
  // the service manager of the host.
  world.scriptTool("systemctl", [](const ToolCall&) { return testing::toolSucceeds(); });
  const std::string runScript = sandbox.jobPath("nightly", "run.sh");
  // verify checks that the ExecStart program exists and is executable, so a real script with mode
  // 0700 has to be at the quoted path.
  fs::create_directories(sandbox.jobPath("nightly"));
  std::ofstream(runScript) << "#!/bin/sh\n";
  fs::permissions(runScript, fs::perms(0700));
  ASSERT_TRUE(setSystemdJob(
      world, runScript,
      testing::makeJob("nightly", "systemd", "*-*-* 02:00:00", {"/usr/local/bin/my-job"})));

  const std::string units = sandbox.unitDir();
  const ProcessResult verified = runProcess(
      {analyze, "verify", units + "/tockwell-nightly.service", units + "/tockwell-nightly.timer"},
      {"PATH=/usr/bin:/bin", "HOME=/nonexistent"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The exit status alone would miss a complaint that is printed while the tool still exits with
  // 0.
  EXPECT_EQ(verified.err, "");

  // verify does notice a command that is not there, so the quoted path above was found.
  fs::remove(runScript);
  EXPECT_NE(
      runProcess({analyze, "verify", units + "/tockwell-nightly.service"}, {"PATH=/usr/bin:/bin"})
          .status,
      0);
}

// A user made for one test and deleted, with its crontab, afterwards.
class ThrowAwayUser {
 public:
  ThrowAwayUser(const std::string& name, const std::string& home) : name_(name) {
    // The home directory is not created here; the test makes it afterwards, when the uid and gid
    // to give it to are known.
    made_ = runProcess({findTool("useradd"), "--no-create-home", "--home-dir", home, "--shell",
                        "/bin/sh", "--user-group", name},
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"})
                .status == 0;
    // The lookup runs only after useradd succeeded. The entry lies in storage that a later
    // getpwnam call may overwrite, so the two ids are copied out.
    if (const passwd* entry = made_ ? ::getpwnam(name.c_str()) : nullptr) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ThrowAwayUser(const ThrowAwayUser&) = delete;
  ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;
  ~ThrowAwayUser() {
    if (!made_) return;
    const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    // An exception leaving a destructor would end the whole test program, so it is reported as a
    // test failure instead. The crontab is removed first, while the user name still resolves.
    try {
      runProcess({findTool("crontab"), "-r", "-u", name_}, env);
      runProcess({findTool("userdel"), name_}, env);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "could not delete user " << name_ << ": " << e.what();
    }
  }

  // A uid of 0 is also what remains when the lookup finds nothing. Accepting it would make setpriv
  // run the job commands as root, against root's own crontab.
  bool made() const { return made_ && uid_ != 0; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // The user's crontab as root sees it through the tool.
  ProcessResult crontab() const {
    return runProcess({findTool("crontab"), "-l", "-u", name_}, {"PATH=/usr/bin:/bin"});
  }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST(RealCrontab, InstallStatusAndRemoveForAThrowAwayUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a user needs root";
  const std::string crontabTool = findTool("crontab");
  const std::string setpriv = findTool("setpriv");
  if (crontabTool.empty() || setpriv.empty() || findTool("useradd").empty()) {
    GTEST_SKIP() << "crontab, setpriv or useradd is not installed";
  }
  // The mode 0711 set below lets the new user pass through this root-owned directory to its home
  // without being able to list it.
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  const std::string home = dir / "home";
  // The process id keeps the names of concurrent runs apart, so pid 4321 gives twtest4321. Being
  // declared after dir, the user is deleted before the directory is.
  const ThrowAwayUser user("twtest" + std::to_string(::getpid()), home);
  ASSERT_TRUE(user.made());
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), user.uid(), user.gid()), 0);
  ::chmod(home.c_str(), 0700);

  // Runs the built binary as the throw-away user. setpriv changes both ids and drops root's
  // supplementary groups, and the environment holds only HOME and PATH, so the configuration and
  // the crontab are that user's.
  const auto job = [&](const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv = {setpriv,
                                     "--reuid=" + std::to_string(user.uid()),
                                     "--regid=" + std::to_string(user.gid()),
                                     "--clear-groups",
                                     TOCKWELL_BINARY,
                                     "job"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {"HOME=" + home, "PATH=/usr/bin:/bin"}, input);
  };

  // The URL arrives here with a trailing newline and in the update further down without one; both
  // forms have to be accepted.
  ProcessResult r = job({"install", "--name", "nightly", "--scheduler", "cron", "--schedule",
                         "0 2 * * *", "--url-stdin", "--", "/usr/local/bin/my-job"},
                        kURL + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = home + "/.config/tockwell/jobs/nightly/run.sh";
  // The trailing comment is what ties the line to its job, and the script path is in single quotes
  // because cron hands the command to a shell.
  const std::string line = "0 2 * * * '" + script + "' # tockwell-job:nightly";
  ProcessResult table = user.crontab();
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(line + "\n"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("k3y-s3cr3t"), std::string::npos);

  r = job({"status", "nightly"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "nightly: cron entry installed; next run follows 0 2 * * * in the host timezone\n");

  // An update keeps a single line for the job.
  r = job({"install", "--name", "nightly", "--scheduler", "cron", "--schedule", "5 4 * * *",
           "--url-stdin", "--", "/usr/local/bin/my-job"},
          kURL);
  ASSERT_EQ(r.status, 0) << r.err;
  table = user.crontab();
  // The old line has to be gone as well as the new one present; checking just the new one would
  // not notice a job that is scheduled twice.
  EXPECT_EQ(table.out.find(line), std::string::npos);
  EXPECT_NE(table.out.find("5 4 * * * '" + script + "' # tockwell-job:nightly\n"),
            std::string::npos);

  r = job({"remove", "nightly"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exit status is left unchecked because crontab -l may fail when the user has no table left;
  // what counts is that the job's marker is gone.
  EXPECT_EQ(user.crontab().out.find("tockwell-job:nightly"), std::string::npos);
}

}  // namespace
}  // namespace tockwell::jobs
