// Runs the built tockwell executable as a separate process, for what only a process shows:
// exit statuses, signals, inherited streams. Every wait is bounded; a process that outlives it is
// killed and the test fails.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace tockwell::heartbeat::testing {

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

struct LaunchOptions {
  std::string input;                // standard input; end of input after it
  std::vector<int> blockedSignals;  // the signal mask the process starts with
  std::vector<int> ignoredSignals;  // dispositions the process inherits as ignored
};

class RunningBinary {
 public:
  RunningBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const LaunchOptions& options = {}) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    std::vector<std::string> words = {TOCKWELL_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Nothing of this test process beyond the three streams: whatever else the command under the
    // binary holds was opened by the binary.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    for (int signo : options.blockedSignals) sigaddset(&mask, signo);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<struct sigaction> previous(options.ignoredSignals.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < previous.size(); ++i) {
      ::sigaction(options.ignoredSignals[i], &ignore, &previous[i]);
    }
    const int failed =
        ::posix_spawn(&pid_, words[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    for (std::size_t i = 0; i < previous.size(); ++i) {
      ::sigaction(options.ignoredSignals[i], &previous[i], nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
    // Small inputs fit the pipe; write them and signal the end of input.
    if (!options.input.empty()) {
      [[maybe_unused]] const ssize_t n = ::write(in[1], options.input.data(), options.input.size());
    }
    ::close(in[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }

  ~RunningBinary() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  RunningBinary(const RunningBinary&) = delete;
  RunningBinary& operator=(const RunningBinary&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signo) const { ::kill(pid_, signo); }

  // Reads output until standard output holds marker; false when it did not come in time.
  bool waitForOutput(const std::string& marker,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (result_.out.find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until || !readSome(until)) return false;
    }
    return true;
  }

  // Reads everything and waits for the process to end.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while ((fds_[0] >= 0 || fds_[1] >= 0) && std::chrono::steady_clock::now() < until) {
      readSome(until);
    }
    int waitStatus = 0;
    while (true) {
      const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "tockwell did not end in time";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &waitStatus, 0);
        break;
      }
      ::usleep(2000);
    }
    reaped_ = true;
    result_.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return result_;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    pollfd ready[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (::poll(ready, 2, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
      if (ready[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int fds_[2] = {-1, -1};
  Finished result_;
};

// Waits with the default limit of 30 seconds.
inline Finished runBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const LaunchOptions& options = {}) {
  RunningBinary running(args, env, options);
  return running.finish();
}

}  // namespace tockwell::heartbeat::testing
