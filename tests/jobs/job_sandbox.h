// A throw-away home for job tests: a temporary HOME, a state directory for the fake crontab and
// systemctl, and a bin directory that holds the fakes and the few plain tools they use. PATH is
// that bin directory alone, so no test can reach the real crontab or systemctl.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/installed_job.h"
#include "support/temp_dir.h"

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

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs argv[0] (an absolute path) with exactly env, feeding input on standard input and collecting
// standard output and standard error apart. Killed after timeout.
inline ProcessResult runProcess(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, const std::string& input = {},
                                std::chrono::seconds timeout = std::chrono::seconds(30)) {
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::vector<std::string> vars = env;
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("spawn failed: " + argv[0]);
  }
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  ProcessResult result;
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polls[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {inFd, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(polls, 3, static_cast<int>(left.count())) < 0) continue;
    if (inFd >= 0 && (polls[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[8192];
        const ssize_t n = ::read(fds[i], buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    }
  }
  for (int fd : {fds[0], fds[1], inFd}) {
    if (fd >= 0) ::close(fd);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (killed) throw std::runtime_error("process timed out: " + argv[0]);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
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
    return env;
  }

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

 private:
  TempDir dir_;
  std::optional<std::string> xdg_;
};

// Points this process's HOME, XDG_CONFIG_HOME, PATH and fake state at a sandbox for in-process
// tests, and puts the old values back afterwards.
class ProcessEnvironment {
 public:
  explicit ProcessEnvironment(const JobSandbox& sandbox) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PATH", "TOCKWELL_FAKE_STATE"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    for (const std::string& entry : sandbox.environment()) {
      const std::size_t eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  ProcessEnvironment(const ProcessEnvironment&) = delete;
  ProcessEnvironment& operator=(const ProcessEnvironment&) = delete;
  ~ProcessEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tockwell::testing
