// A throw-away home for job tests: a temporary HOME, a state directory for the fake crontab and
// systemctl, and a bin directory that holds the fakes and the few plain tools they use. PATH is
// that bin directory alone, so no test can reach the real crontab or systemctl.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/installed_job.h"
#include "support/binary_under_test.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "system/world.h"

namespace tockwell::testing {

inline jobs::installedJob makeJob(std::string name, std::string scheduler, std::string schedule,
                                  std::vector<std::string> command) {
  jobs::installedJob job;
  job.Name = std::move(name);
  job.Scheduler = std::move(scheduler);
  job.Schedule = std::move(schedule);
  job.Command = std::move(command);
  return job;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Permission bits of the entry itself (a link is not followed).
inline int modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

class JobSandbox {
 public:
  JobSandbox() {
    namespace fs = std::filesystem;
    fs::create_directories(home());
    fs::create_directories(state());
    fs::create_directories(bin());
    for (const char* fake : {"crontab", "systemctl"}) {
      fs::create_symlink(std::string(TOCKWELL_TEST_TOOLS_DIR) + "/" + fake, bin() + "/" + fake);
    }
    for (const char* tool : {"cat", "cp", "rm", "touch", "id"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + tool)) {
          fs::create_symlink(std::string(dir) + tool, bin() + "/" + tool);
          break;
        }
      }
    }
  }

  const std::string& root() const { return dir_.path(); }
  std::string home() const { return dir_ / "home"; }
  std::string state() const { return dir_ / "state"; }
  std::string bin() const { return dir_ / "bin"; }
  std::string configBase() const {
    std::string base = xdg_.value_or(home() + "/.config");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  }
  std::string jobsDir() const { return configBase() + "/tockwell/jobs"; }
  std::string jobPath(const std::string& name, const std::string& file = {}) const {
    return jobsDir() + "/" + name + (file.empty() ? "" : "/" + file);
  }
  std::string unitDir() const { return configBase() + "/systemd/user"; }

  void setConfigHome(std::optional<std::string> xdg) { xdg_ = std::move(xdg); }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"HOME=" + home(), "PATH=" + bin(),
                                    "TOCKWELL_FAKE_STATE=" + state()};
    if (xdg_) env.push_back("XDG_CONFIG_HOME=" + *xdg_);
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return env;
  }
  // A world over the system with this environment, for in-process tests.
  std::unique_ptr<World> world() const { return systemWorld(environment()); }

  // Further "NAME=value" entries of the client's environment.
  void addEnvironment(std::vector<std::string> entries) { extraEnv_ = std::move(entries); }

  // Runs the built client as "tockwell job ARGS..." in this sandbox.
  ProcessResult job(const std::vector<std::string>& args, const std::string& input = {}) const {
    std::vector<std::string> argv = {TOCKWELL_BINARY, "job"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, environment(), input);
  }

  // The fakes' record of calls, one line each, and the table the fake crontab holds.
  std::string calls() const { return readFile(state() + "/calls"); }
  std::string crontab() const { return readFile(state() + "/crontab"); }
  bool hasCrontab() const { return exists(state() + "/crontab"); }
  void setCrontab(const std::string& table) const { dir_.write("state/crontab", table); }
  void clearCalls() const { std::filesystem::remove(state() + "/calls"); }
  // Makes a fake fail: "crontab-list" (with output), "crontab-install", "systemctl-VERB".
  void failTool(const std::string& what, const std::string& output = {}) const {
    dir_.write("state/fail-" + what, output);
  }
  void clearFailures() const {
    for (const auto& entry : std::filesystem::directory_iterator(state())) {
      if (entry.path().filename().string().starts_with("fail-")) std::filesystem::remove(entry);
    }
  }

 private:
  TempDir dir_;
  std::optional<std::string> xdg_;
  std::vector<std::string> extraEnv_;
};

}  // namespace tockwell::testing
