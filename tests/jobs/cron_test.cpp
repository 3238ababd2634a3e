#include "jobs/cron.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/fake_world.h"
#include "support/temp_dir.h"

namespace tockwell::jobs {
namespace {

TEST(CronLine, OwnershipIsDecidedByTheLineEnd) {
  EXPECT_TRUE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly", "nightly"));
  EXPECT_TRUE(isCronLineOf("# tockwell-job:nightly", "nightly"));
  // Searching for the marker anywhere in the line would let "nightly" claim the line of
  // "nightly2".
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly2", "nightly"));
  // Comparing only the end with the name would match too; the marker must stand directly before
  // it.
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:ab", "b"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly ", "nightly"));
  EXPECT_FALSE(isCronLineOf("0 2 * * * 'x' # tockwell-job:nightly\r", "nightly"));

  // The same rule is applied to each line of a whole table.
  EXPECT_FALSE(hasCronLine("0 2 * * * 'x' # tockwell-job:nightly2\n", "nightly"));
  EXPECT_TRUE(hasCronLine("MAILTO=x\n0 2 * * * 'x' # tockwell-job:nightly\n", "nightly"));
}

TEST(CronLine, QuotesTheRunnerScript) {
  EXPECT_EQ(cronLine("nightly", "0 2 * * *", "/home/user/.config/tockwell/jobs/nightly/run.sh"),
            "0 2 * * * '/home/user/.config/tockwell/jobs/nightly/run.sh' # tockwell-job:nightly");
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again.
  EXPECT_EQ(cronLine("n", "* * * * *", "/home/it's/run.sh"),
            "* * * * * '/home/it'\\''s/run.sh' # tockwell-job:n");
  // cron would cut the command at an unescaped "%".
  EXPECT_EQ(cronLine("n", "* * * * *", "/home/100%/run.sh"),
            "* * * * * '/home/100\\%/run.sh' # tockwell-job:n");
}

// The user's crontab in memory, behind the fake world's "crontab" tool: "-l" lists it (or says
// there is none), "-" installs its input.
class ScriptedCrontab {
 public:
  explicit ScriptedCrontab(testing::FakeWorld& world) {
    world.scriptTool("crontab", [this](const ToolCall& call) { return answer(call); });
  }

  std::optional<std::string> table() const {
    const std::lock_guard guard(mu_);
    return table_;
  }
  void setTable(std::optional<std::string> table) {
    const std::lock_guard guard(mu_);
    table_ = std::move(table);
  }
  // "-l" fails with this output.
  std::optional<std::string> listFailure;
  bool installFails = false;
  // Runs at every call, before the answer.
  std::function<void()> onCall;

 private:
  ToolOutput answer(const ToolCall& call) {
    if (onCall) onCall();
    const std::lock_guard guard(mu_);
    if (call.args == std::vector<std::string>{"-l"}) {
      if (listFailure) return testing::toolFails(*listFailure);
      if (!table_) return testing::toolFails("no crontab for fakeuser\n");
      return testing::toolSucceeds(*table_);
    }
    if (call.args == std::vector<std::string>{"-"}) {
      if (installFails) return testing::toolFails("errors in crontab file, can't install\n");
      table_ = call.input;
      return testing::toolSucceeds();
    }
    return testing::toolFails("unexpected arguments\n", "exit status 2");
  }

  mutable std::mutex mu_;
  std::optional<std::string> table_;
};

class CronTest : public ::testing::Test {
 protected:
  CronTest() { std::filesystem::create_directories(jobsDir()); }

  std::string jobsDir() const { return config_ / "tockwell/jobs"; }
  std::string runScript(const std::string& name) const {
    return jobsDir() + "/" + name + "/run.sh";
  }
  Status install(const std::string& name, const std::string& schedule = "0 2 * * *") {
    return setCronJob(world_, name, schedule, runScript(name), false);
  }
  Status remove(const std::string& name) { return setCronJob(world_, name, "", "", true); }
  std::string line(const std::string& name, const std::string& schedule = "0 2 * * *") const {
    return cronLine(name, schedule, runScript(name));
  }
  std::vector<std::string> calls() const { return world_.toolCalls(); }

  testing::TempDir config_;
  testing::FakeWorld world_{{"XDG_CONFIG_HOME=" + config_.path()}};
  ScriptedCrontab crontab_{world_};
};

using Calls = std::vector<std::string>;

TEST_F(CronTest, ReadsTheTable) {
  EXPECT_EQ(currentCrontab(world_).value(), "");  // "no crontab for" is an empty table
  crontab_.setTable("MAILTO=x\n");
  EXPECT_EQ(currentCrontab(world_).value(), "MAILTO=x\n");
  crontab_.listFailure = "No Crontab For fakeuser\n";
  EXPECT_EQ(currentCrontab(world_).value(), "");
  crontab_.listFailure = "crontab: permission denied\n";
  EXPECT_EQ(currentCrontab(world_).error().text, "could not read crontab");
  EXPECT_EQ(calls(), (Calls{"crontab -l", "crontab -l", "crontab -l", "crontab -l"}));
}

TEST_F(CronTest, InstallsReplacesAndRemovesOneLine) {
  ASSERT_TRUE(install("nightly"));
  EXPECT_EQ(crontab_.table(), line("nightly") + "\n");

  const std::string own = "# m h dom mon dow command\nMAILTO=ops@example.com\n";
  const std::string other = "*/5 * * * * /usr/bin/backup  # keep   \n";
  crontab_.setTable(own + "\n" + line("nightly") + "\n\n" + other + line("nightly2") + "\n" +
                    "1 1 * * * old # tockwell-job:nightly\n");
  ASSERT_TRUE(install("nightly", "5 4 * * *"));
  // Every other line kept byte for byte, blank lines gone, the job's line moved to the end.
  EXPECT_EQ(crontab_.table(),
            own + other + line("nightly2") + "\n" + line("nightly", "5 4 * * *") + "\n");

  ASSERT_TRUE(remove("nightly"));
  EXPECT_EQ(crontab_.table(), own + other + line("nightly2") + "\n");

  // Lines that merely look like the job's stay.
  crontab_.setTable(line("nightly") + " \n" + line("nightly") + "\r\n");
  ASSERT_TRUE(remove("nightly"));
  EXPECT_EQ(crontab_.table(), line("nightly") + " \n" + line("nightly") + "\r\n");
}

TEST_F(CronTest, RemovingTheLastLineLeavesANewline) {
  crontab_.setTable(line("nightly") + "\n");
  ASSERT_TRUE(remove("nightly"));
  EXPECT_EQ(crontab_.table(), "\n");
}

TEST_F(CronTest, RemovingWithoutATableInstallsNothing) {
  ASSERT_TRUE(remove("nightly"));
  EXPECT_EQ(crontab_.table(), std::nullopt);
  EXPECT_EQ(calls(), (Calls{"crontab -l"}));
}

TEST_F(CronTest, ReportsToolFailures) {
  crontab_.listFailure = "cron is broken\n";
  EXPECT_EQ(install("nightly").error().text, "could not read crontab");
  crontab_.listFailure.reset();
  crontab_.setTable("MAILTO=x\n");
  crontab_.installFails = true;
  EXPECT_EQ(install("nightly").error().text, "could not update crontab");
  EXPECT_EQ(crontab_.table(), "MAILTO=x\n");
}

// A line break in the configuration directory would split the job's line, leaving an entry of its
// own that cron runs and that no removal ever takes away.
TEST_F(CronTest, RefusesARunnerScriptPathWithALineBreak) {
  crontab_.setTable("MAILTO=x\n");
  const Status set =
      setCronJob(world_, "nightly", "0 2 * * *", "/home/x\n* * * * * /tmp/evil/run.sh", false);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text, "could not update crontab");
  EXPECT_EQ(crontab_.table(), "MAILTO=x\n");
  EXPECT_TRUE(calls().empty());
}

TEST_F(CronTest, TheInstalledTableIsWhatWasSent) {
  crontab_.setTable("A=1\n");
  ASSERT_TRUE(install("nightly"));
  EXPECT_EQ(calls(), (Calls{"crontab -l", "crontab -"}));
  EXPECT_EQ(world_.toolInputs(), (Calls{"", "A=1\n" + line("nightly") + "\n"}));
}

// Every crontab call happens under the lock file in the job root, which stays where it is, so that
// a plain locker (an earlier release, a second client) is excluded from the read and the write
// alike; and edits from several threads at once keep every line.
TEST_F(CronTest, EditsHoldTheCrontabLockAndKeepEveryLine) {
  const std::string lockPath = jobsDir() + "/.crontab.lock";
  int unlockedCalls = 0;
  std::mutex counted;
  crontab_.onCall = [&] {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    const std::lock_guard guard(counted);
    if (!held) ++unlockedCalls;
  };
  crontab_.setTable("MAILTO=x\n");
  std::vector<std::thread> editors;
  for (int i = 0; i < 6; ++i) {
    editors.emplace_back([this, i] { EXPECT_TRUE(install("job" + std::to_string(i))); });
  }
  for (std::thread& editor : editors) editor.join();
  EXPECT_EQ(unlockedCalls, 0);
  EXPECT_EQ(calls().size(), 12u);
  EXPECT_TRUE(std::filesystem::exists(lockPath));
  const std::string table = crontab_.table().value();
  EXPECT_EQ(table.rfind("MAILTO=x\n", 0), 0u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(hasCronLine(table, "job" + std::to_string(i))) << table;
  }
}

}  // namespace
}  // namespace tockwell::jobs
