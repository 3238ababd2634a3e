/*
 * Starts a program over three pipes and drives it from the calling thread: pump makes one poll
 * round that feeds pending input and collects output, and waitForOutput and finish repeat it until
 * a marker, the end of both streams or a deadline. Output gathers in result_, so what
 * waitForOutput has read is still part of what finish returns. finish reaps the process, and the
 * destructor kills and reaps one that finish never reached. runProcess makes one call of the whole
 * sequence and turns a timeout into an exception.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tockwell::testing {
namespace {

// The pointers lead into the strings of words, so words must outlive the result unchanged;
// posix_spawn takes the closing null as the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A deadline already past gives 0, which makes poll look once and return; a negative value would
// make it wait without end.
int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const LaunchOptions& options)
    : pending_(options.input) {
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> words = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> args = pointersTo(words);
  std::vector<char*> envp = pointersTo(vars);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With oneOutput the write end of err has no holder once the parent closes its copy, so err[0]
  // reads end of file and result_.err stays empty.
  posix_spawn_file_actions_adddup2(&actions, options.oneOutput ? out[1] : err[1], 2);
  // Whatever else the program holds, it opened itself.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Even an empty mask is set, so the process does not inherit the signals that the calling thread
  // happens to block.
  sigset_t mask;
  sigemptyset(&mask);
  for (int signo : options.blockedSignals) sigaddset(&mask, signo);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // An ignored signal stays ignored across exec, so the test process ignores these itself just for
  // the spawn and then puts its own dispositions back.
  std::vector<struct sigaction> previous(options.ignoredSignals.size());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < previous.size(); ++i) {
    ::sigaction(options.ignoredSignals[i], &ignore, &previous[i]);
  }
  const int failed = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  for (std::size_t i = 0; i < previous.size(); ++i) {
    ::sigaction(options.ignoredSignals[i], &previous[i], nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_[0] = out[0];
  output_[1] = err[0];
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv.at(0));
  }
  if (pending_.empty()) closeInput();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeInput();
  for (int fd : output_) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::signal(int signo) const {
  ::kill(pid_, signo);
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// poll skips negative descriptors and reports nothing for them, so closed streams need no case of
// their own. An interrupted poll returns true, which leaves the deadline check to the caller.
bool ChildProcess::pump(TimePoint until) {
  pollfd ready[3] = {{output_[0], POLLIN, 0}, {output_[1], POLLIN, 0}, {input_, POLLOUT, 0}};
  const int n = ::poll(ready, 3, millisecondsUntil(until));
  if (n < 0) return errno == EINTR;
  if (n == 0) return false;
  if (input_ >= 0 && ready[2].revents != 0) {
    // A process that stops reading must not end the test with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const ssize_t sent = ::write(input_, pending_.data() + written_, pending_.size() - written_);
    ::sigaction(SIGPIPE, &previous, nullptr);
    if (sent > 0) written_ += static_cast<std::size_t>(sent);
    // A failure such as EPIPE ends the feeding just as the last byte does; closing the pipe is
    // what gives the process its end of input.
    if ((sent < 0 && errno != EINTR && errno != EAGAIN) || written_ == pending_.size()) {
      closeInput();
    }
  }
  std::string* sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if (output_[i] < 0 || ready[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(output_[i], buffer, sizeof buffer);
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(output_[i]);
      output_[i] = -1;
    }
  }
  return true;
}

// The search covers everything gathered so far, so a marker split over two reads is found and one
// that came earlier succeeds at once.
bool ChildProcess::waitForOutput(const std::string& marker, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (result_.out.find(marker) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until || !pump(until)) return false;
  }
  return true;
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // A stream ends when its last holder closes it: a grandchild that keeps one open holds this loop
  // until the limit, even after the process itself has ended.
  while ((output_[0] >= 0 || output_[1] >= 0) && std::chrono::steady_clock::now() < until) {
    pump(until);
  }
  closeInput();
  int waitStatus = 0;
  rusage usage{};
  // WNOHANG keeps the deadline in force for a process that has closed both streams but runs on.
  while (::wait4(pid_, &waitStatus, WNOHANG, &usage) != pid_) {
    if (std::chrono::steady_clock::now() >= until) {
      result_.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &waitStatus, 0);
      break;
    }
    ::usleep(2000);
  }
  // From here the system may reuse the number in pid_, so the destructor must not signal it.
  reaped_ = true;
  result_.peakRssKiB = usage.ru_maxrss;
  // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report
  // it.
  result_.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  return result_;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, std::chrono::seconds timeout) {
  ChildProcess child(argv, env, LaunchOptions{input, {}, {}});
  ProcessResult result = child.finish(timeout);
  if (result.timedOut) throw std::runtime_error("process timed out: " + argv.at(0));
  return result;
}

}  // namespace tockwell::testing
