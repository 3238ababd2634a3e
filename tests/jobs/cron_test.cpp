#include "jobs/cron.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "jobs/job_sandbox.h"

namespace tockwell::jobs {
namespace {

TEST(CronLine, OwnershipIsDecidedByTheLineEnd) {
  EXPECT_TRUE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly", "nightly"));
  EXPECT_TRUE(isCronLineOf("# tockwell-job:nightly", "nightly"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly2", "nightly"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:ab", "b"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly ", "nightly"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly\r", "nightly"));

  EXPECT_FALSE(hasCronLine("0 2 * * * 'x' # tockwell-job:nightly2\n", "nightly"));
  EXPECT_TRUE(hasCronLine("MAILTO=x\n0 2 * * * 'x' # tockwell-job:nightly\n", "nightly"));
}

TEST(CronLine, QuotesTheRunnerScript) {
  EXPECT_EQ(cronLine("nightly", "0 2 * * *", "/home/user/.config/tockwell/jobs/nightly/run.sh"),
            "0 2 * * * '/home/user/.config/tockwell/jobs/nightly/run.sh' # tockwell-job:nightly");
  EXPECT_EQ(cronLine("n", "* * * * *", "/home/it's/run.sh"),
            "* * * * * '/home/it'\\''s/run.sh' # tockwell-job:n");
  // cron would cut the command at an unescaped "%".
  EXPECT_EQ(cronLine("n", "* * * * *", "/home/100%/run.sh"),
            "* * * * * '/home/100\\%/run.sh' # tockwell-job:n");
}

class CronTest : public ::testing::Test {
 protected:
  CronTest() : env_(sandbox_) { std::filesystem::create_directories(sandbox_.jobsDir()); }

  Status install(const std::string& name, const std::string& schedule = "0 2 * * *") {
    return setCronJob(name, schedule, sandbox_.jobPath(name, "run.sh"), false);
  }
  std::string line(const std::string& name, const std::string& schedule = "0 2 * * *") {
    return cronLine(name, schedule, sandbox_.jobPath(name, "run.sh"));
  }

  testing::JobSandbox sandbox_;
  testing::ProcessEnvironment env_;
};

TEST_F(CronTest, ReadsTheTable) {
  EXPECT_EQ(currentCrontab().value(), "");  // "no crontab for" is an empty table
  sandbox_.setCrontab("MAILTO=x\n");
  EXPECT_EQ(currentCrontab().value(), "MAILTO=x\n");
  sandbox_.failTool("crontab-list", "No Crontab For fakeuser\n");
  EXPECT_EQ(currentCrontab().value(), "");
  sandbox_.failTool("crontab-list", "crontab: permission denied\n");
  EXPECT_EQ(currentCrontab().error().text, "could not read crontab");
  EXPECT_EQ(sandbox_.calls(), "crontab -l\ncrontab -l\ncrontab -l\ncrontab -l\n");
}

TEST_F(CronTest, InstallsReplacesAndRemovesOneLine) {
  ASSERT_TRUE(install("nightly"));
  EXPECT_EQ(sandbox_.crontab(), line("nightly") + "\n");

  const std::string own = "# m h dom mon dow command\nMAILTO=ops@example.com\n";
  const std::string other = "*/5 * * * * /usr/bin/backup  # keep   \n";
  sandbox_.setCrontab(own + "\n" + line("nightly") + "\n\n" + other + line("nightly2") + "\n" +
                      "1 1 * * * old # tockwell-job:nightly\n");
  ASSERT_TRUE(install("nightly", "5 4 * * *"));
  // Every other line kept byte for byte, blank lines gone, the job's line moved to the end.
  EXPECT_EQ(sandbox_.crontab(),
            own + other + line("nightly2") + "\n" + line("nightly", "5 4 * * *") + "\n");

  ASSERT_TRUE(setCronJob("nightly", "", "", true));
  EXPECT_EQ(sandbox_.crontab(), own + other + line("nightly2") + "\n");

  // Lines that merely look like the job's stay.
  sandbox_.setCrontab(line("nightly") + " \n" + line("nightly") + "\r\n");
  ASSERT_TRUE(setCronJob("nightly", "", "", true));
  EXPECT_EQ(sandbox_.crontab(), line("nightly") + " \n" + line("nightly") + "\r\n");
}

TEST_F(CronTest, RemovingTheLastLineLeavesANewline) {
  sandbox_.setCrontab(line("nightly") + "\n");
  ASSERT_TRUE(setCronJob("nightly", "", "", true));
  EXPECT_EQ(sandbox_.crontab(), "\n");
}

TEST_F(CronTest, RemovingWithoutATableInstallsNothing) {
  ASSERT_TRUE(setCronJob("nightly", "", "", true));
  EXPECT_FALSE(sandbox_.hasCrontab());
  EXPECT_EQ(sandbox_.calls(), "crontab -l\n");
}

TEST_F(CronTest, ReportsToolFailures) {
  sandbox_.failTool("crontab-list", "cron is broken\n");
  EXPECT_EQ(install("nightly").error().text, "could not read crontab");
  std::filesystem::remove(sandbox_.state() + "/fail-crontab-list");
  sandbox_.setCrontab("MAILTO=x\n");
  sandbox_.failTool("crontab-install");
  EXPECT_EQ(install("nightly").error().text, "could not update crontab");
  EXPECT_EQ(sandbox_.crontab(), "MAILTO=x\n");
}

// A line break in the configuration directory would split the job's line, leaving an entry of its
// own that cron runs and that no removal ever takes away.
TEST_F(CronTest, RefusesARunnerScriptPathWithALineBreak) {
  sandbox_.setCrontab("MAILTO=x\n");
  const Status set =
      setCronJob("nightly", "0 2 * * *", "/home/x\n* * * * * /tmp/evil/run.sh", false);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text, "could not update crontab");
  EXPECT_EQ(sandbox_.crontab(), "MAILTO=x\n");
  EXPECT_EQ(sandbox_.calls(), "");
}

TEST_F(CronTest, TheInstalledTableIsWhatWasSent) {
  sandbox_.setCrontab("A=1\n");
  ASSERT_TRUE(install("nightly"));
  EXPECT_EQ(sandbox_.calls(), "crontab -l\ncrontab -\n");
  EXPECT_EQ(testing::readFile(sandbox_.state() + "/stdin.1"), "");
  EXPECT_EQ(testing::readFile(sandbox_.state() + "/stdin.2"), "A=1\n" + line("nightly") + "\n");
}

TEST_F(CronTest, EditsWaitForTheCrontabLock) {
  const std::string lockPath = sandbox_.jobsDir() + "/.crontab.lock";
  ASSERT_TRUE(install("first"));
  // The shared lock file stays, so that a plain locker (an earlier release) locks the same file.
  EXPECT_TRUE(testing::exists(lockPath));

  // While another client holds the lock, an edit must not read the table.
  const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  sandbox_.clearCalls();
  const pid_t child = ::fork();
  if (child == 0) _exit(install("second") ? 0 : 1);
  ::usleep(300000);
  EXPECT_FALSE(testing::exists(sandbox_.state() + "/calls"));
  ::flock(held, LOCK_UN);
  ::close(held);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sandbox_.crontab(), line("first") + "\n" + line("second") + "\n");
}

TEST_F(CronTest, ConcurrentInstallsKeepEveryLine) {
  sandbox_.setCrontab("MAILTO=x\n");
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) {
    const pid_t child = ::fork();
    if (child == 0) _exit(install("job" + std::to_string(i)) ? 0 : 1);
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const std::string table = sandbox_.crontab();
  EXPECT_EQ(table.rfind("MAILTO=x\n", 0), 0u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(hasCronLine(table, "job" + std::to_string(i))) << table;
  }
}

}  // namespace
}  // namespace tockwell::jobs
