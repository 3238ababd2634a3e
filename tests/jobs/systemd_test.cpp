/*
 * Checks how a job becomes a systemd user service and timer: first the quoting and the exact unit
 * text, then the whole installation in a sandboxed home with a scripted systemctl. The fixture
 * joins the sandbox, the fake world and a set of verbs that are to fail, and the tests read back
 * the files written and the commands recorded. The order they pin down is path check, service
 * file, timer file, daemon-reload, enable; a failure stops the sequence there and leaves in place
 * what was already written.
 */
#include "jobs/systemd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "jobs/job_sandbox.h"
#include "support/fake_world.h"

namespace tockwell::jobs {
namespace {

using testing::exists;
using testing::readFile;

TEST(SystemdQuote, EscapesForAUnitCommandLine) {
  EXPECT_EQ(systemdQuote("/home/u/run.sh"), "\"/home/u/run.sh\"");
  // Backslashes are doubled first, so the one added before a quote stays single.
  EXPECT_EQ(systemdQuote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  // The input is two characters, a backslash and a quote. The backslash becomes two, the quote
  // gains one of its own, and with the outer quotes the result is six characters long.
  EXPECT_EQ(systemdQuote("\\\""), "\"\\\\\\\"\"");
  // A specifier would be expanded inside the quotes.
  EXPECT_EQ(systemdQuote("/home/100%h/${X}"), "\"/home/100%%h/${X}\"");
}

TEST(SystemdUnits, ExactText) {
  EXPECT_EQ(serviceUnitText("nightly", "/home/user/.config/tockwell/jobs/nightly/run.sh"),
            "[Unit]\n"
            "Description=TockWell monitored job nightly\n"
            "[Service]\n"
            "Type=oneshot\n"
            "ExecStart=\"/home/user/.config/tockwell/jobs/nightly/run.sh\"\n");
  // The timer names no unit to start, so systemd picks the service with the same base name. The
  // two files therefore have to share the tockwell-nightly stem.
  EXPECT_EQ(timerUnitText("nightly", "*-*-* 02:00:00"),
            "[Unit]\n"
            "Description=Schedule TockWell job nightly\n"
            "[Timer]\n"
            "OnCalendar=*-*-* 02:00:00\n"
            "Persistent=true\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
}

// systemctl behind the fake world: every call succeeds but those of the verbs made to fail.
void scriptSystemctl(testing::FakeWorld& world, const std::set<std::string>& failing) {
  // The set is captured by value, so a verb added to the caller's set later has no effect until
  // the tool is scripted again.
  world.scriptTool("systemctl", [failing](const ToolCall& call) {
    // The verb is the second argument because --user comes first: in "--user enable --now" it is
    // "enable". A call with fewer than two arguments succeeds.
    const bool fails = call.args.size() > 1 && failing.count(call.args[1]) > 0;
    return fails ? testing::toolFails("Failed to connect to bus\n") : testing::toolSucceeds();
  });
}

class SystemdTest : public ::testing::Test {
 protected:
  SystemdTest() { scriptSystemctl(world_, failing_); }

  Status install() { return install(world_); }
  Status install(World& world) {
    return setSystemdJob(
        world, sandbox_.jobPath("nightly", "run.sh"),
        testing::makeJob("nightly", "systemd", "Mon *-*-* 02:00:00", {"/bin/true"}));
  }
  // Failing verbs add up within a test: after "enable" and then "daemon-reload", both fail.
  // Scripting again is what hands the enlarged set to the fake.
  void fail(const std::string& verb) {
    failing_.insert(verb);
    scriptSystemctl(world_, failing_);
  }
  std::string service() const { return sandbox_.unitDir() + "/tockwell-nightly.service"; }
  std::string timer() const { return sandbox_.unitDir() + "/tockwell-nightly.timer"; }
  std::vector<std::string> calls() const { return world_.toolCalls(); }

  // The order of declaration matters, since world_ is initialised from the environment of
  // sandbox_, which must already exist.
  testing::JobSandbox sandbox_;
  testing::FakeWorld world_{sandbox_.environment()};
  std::set<std::string> failing_;
};

using Calls = std::vector<std::string>;

TEST_F(SystemdTest, WritesUnitsThenReloadsAndEnables) {
  ASSERT_TRUE(install());
  EXPECT_EQ(testing::modeOf(sandbox_.home() + "/.config"), 0700);
  EXPECT_EQ(testing::modeOf(sandbox_.home() + "/.config/systemd"), 0700);
  EXPECT_EQ(testing::modeOf(sandbox_.unitDir()), 0700);
  EXPECT_EQ(readFile(service()), serviceUnitText("nightly", sandbox_.jobPath("nightly", "run.sh")));
  EXPECT_EQ(readFile(timer()), timerUnitText("nightly", "Mon *-*-* 02:00:00"));
  EXPECT_EQ(testing::modeOf(service()), 0600);
  EXPECT_EQ(testing::modeOf(timer()), 0600);
  // The reload has to come first, because the manager must have read the new timer file before it
  // can enable and start it.
  EXPECT_EQ(calls(), (Calls{"systemctl --user daemon-reload",
                            "systemctl --user enable --now tockwell-nightly.timer"}));

  // A reinstall replaces both files and registers again.
  ASSERT_TRUE(install());
  // Each unit is written under a .new name first. None may remain after success, since a left-over
  // one makes the next install fail.
  EXPECT_FALSE(exists(service() + ".new"));
}

TEST_F(SystemdTest, HonoursXdgConfigHome) {
  sandbox_.setConfigHome(sandbox_.root() + "/xdg");
  // The fixture's world was built before the configuration home changed, so this test makes its
  // own and scripts systemctl for it separately.
  testing::FakeWorld world(sandbox_.environment());
  scriptSystemctl(world, {});
  EXPECT_EQ(userUnitDir(world.environment()).value(), sandbox_.root() + "/xdg/systemd/user");
  ASSERT_TRUE(install(world));
  EXPECT_TRUE(exists(sandbox_.root() + "/xdg/systemd/user/tockwell-nightly.timer"));
}

TEST_F(SystemdTest, FailuresLeaveTheUnitFiles) {
  fail("enable");
  EXPECT_EQ(install().error().text, "could not enable user timer");
  EXPECT_TRUE(exists(service()));
  EXPECT_TRUE(exists(timer()));

  fail("daemon-reload");
  // The recorded calls include those of the first install, so the difference is what counts: one
  // more call means that the failed reload kept enable from being tried.
  const std::size_t before = calls().size();
  EXPECT_EQ(install().error().text, "systemd user manager is unavailable");
  EXPECT_EQ(calls().size(), before + 1);
  EXPECT_EQ(calls().back(), "systemctl --user daemon-reload");
}

// A path that a unit file cannot hold faithfully: a line break would end ExecStart early and make
// the rest of the path settings of the service; systemd ignores an assignment that is not UTF-8;
// other control characters break the file's lines as well.
TEST_F(SystemdTest, RefusesARunnerScriptPathAUnitFileCannotHold) {
  for (const std::string path :
       {"/home/x\nExecStartPre=/tmp/evil/run.sh", "/tmp/x\xff\xfehome/run.sh", "/tmp/a\x01b/run.sh",
        "/tmp/a\x7f/run.sh", "/tmp/a\rb/run.sh"}) {
    SCOPED_TRACE(path);
    const Status set =
        setSystemdJob(world_, path, testing::makeJob("nightly", "systemd", "daily", {"/bin/true"}));
    ASSERT_FALSE(set.ok());
    EXPECT_THAT(set.error().text,
                ::testing::StartsWith("the job path cannot be written into a systemd unit"));
    // The path is refused before anything is written or run, so neither the unit file nor a
    // systemctl call may appear.
    EXPECT_FALSE(exists(service()));
    EXPECT_TRUE(calls().empty());
  }
  // Bytes outside ASCII are accepted as long as they form valid UTF-8, as the ë does here.
  EXPECT_TRUE(checkUnitPath("/home/Zoë/.config/tockwell/jobs/n/run.sh"));
}

TEST_F(SystemdTest, ALeftOverTemporaryStopsTheWrite) {
  std::filesystem::create_directories(sandbox_.unitDir());
  std::ofstream(timer() + ".new") << "left over";
  Status installed = install();
  ASSERT_FALSE(installed);
  // The temporary is never overwritten. The service file is written before the timer, so it is
  // already in place when the timer's write stops, and systemctl is not reached.
  EXPECT_EQ(installed.error().text, "open " + timer() + ".new: file exists");
  EXPECT_TRUE(exists(service()));
  EXPECT_FALSE(exists(timer()));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace tockwell::jobs
