#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "system/error_text.h"
#include "system/pipe_fds.h"
#include "system/starting_signals.h"

namespace tockwell {
namespace {

std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Adds a signal to the set by its bit, as the kernel reads the set: the C library's sigaddset
// refuses the signals it keeps for itself (the first two real-time ones).
void addAnySignal(sigset_t& set, int signo) {
  constexpr int kBits = 8 * sizeof(unsigned long);
  unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)];
  std::memcpy(words, &set, sizeof words);
  words[(signo - 1) / kBits] |= 1UL << ((signo - 1) % kBits);
  std::memcpy(&set, words, sizeof words);
}

// The file actions and attributes of one start, released when it goes.
class SpawnPlan {
 public:
  SpawnPlan() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // Pipe ends lie above the standard descriptors (makePipe), so no dup2 here replaces another's
  // source.
  int giveStream(StreamEnd end, int target) {
    return end == kOwnStream ? 0 : ::posix_spawn_file_actions_adddup2(&actions_, end, target);
  }

  // Every descriptor above 2 closes but the kept ones. Those open now are listed; should the list
  // be out of reach (descriptors exhausted), every number up to the highest kept one is closed
  // instead. Above the highest kept one everything closes in one go.
  int keepOnly(const std::vector<int>& kept) {
    const int highest = kept.empty() ? STDERR_FILENO : kept.back();
    const auto closeUnkept = [&](int fd) {
      if (fd > highest || std::binary_search(kept.begin(), kept.end(), fd)) return 0;
      return ::posix_spawn_file_actions_addclose(&actions_, fd);
    };
    int failed = 0;
    if (const DescriptorList open = openDescriptors()) {
      for (const int fd : *open) failed = failed != 0 ? failed : closeUnkept(fd);
    } else {
      for (int fd = STDERR_FILENO + 1; fd < highest && failed == 0; ++fd) failed = closeUnkept(fd);
    }
    return failed != 0 ? failed
                       : ::posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1);
  }

  // The dispositions the client was started with: the default for every signal it did not find
  // ignored, the C library's own included (which it would otherwise leave ignored across the
  // exec). A signal the client handles starts at its default in any case, so a signal it was
  // started with ignored and handles now does too; SIGCHLD, which it must handle to wait for its
  // children, is the one. Then the mask it was started with.
  int restoreStartingSignals() {
    const StartingSignals& starting = startingSignals();
    sigset_t byDefault;
    sigemptyset(&byDefault);
    for (int signo = 1; signo < NSIG; ++signo) {
      if (signo != SIGKILL && signo != SIGSTOP && sigismember(&starting.ignored, signo) != 1) {
        addAnySignal(byDefault, signo);
      }
    }
    int failed = ::posix_spawnattr_setsigdefault(&attributes_, &byDefault);
    if (failed == 0) failed = ::posix_spawnattr_setsigmask(&attributes_, &starting.blocked);
    if (failed == 0) {
      failed =
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return failed;
  }

  int spawn(pid_t& pid, const ProcessSpec& spec) const {
    const std::vector<char*> argv = pointersTo(spec.words);
    const std::vector<char*> envp = pointersTo(spec.env);
    return ::posix_spawn(&pid, spec.program.c_str(), &actions_, &attributes_, argv.data(),
                         envp.data());
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// A write to a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE: blocked in
// this thread alone while it lives, and a SIGPIPE it made pending is taken before it is unblocked.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalBlocked() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t previous_{};
  bool wasPending_ = false;
};

// Feeds the input and collects the output together, so that neither side can block the other.
std::string exchange(Fd& inWrite, Fd& outRead, const std::string& input) {
  std::string output;
  std::size_t written = 0;
  if (input.empty()) inWrite.reset();
  ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
  const PipeSignalBlocked pipeSignalBlocked;
  while (outRead.fd >= 0) {
    pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {inWrite.fd, POLLOUT, 0}};
    const nfds_t count = inWrite.fd >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(inWrite.fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) inWrite.reset();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[16384];
      const ssize_t n = ::read(outRead.fd, buf, sizeof buf);
      if (n > 0) {
        output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        outRead.reset();
      }
    }
  }
  // Should polling have failed, a tool still writing must see a closed pipe, not block forever.
  inWrite.reset();
  outRead.reset();
  return output;
}

}  // namespace

Result<StartedProcess> startProcess(const ProcessSpec& spec) {
  SpawnPlan plan;
  int failed = plan.giveStream(spec.in, STDIN_FILENO);
  if (failed == 0) failed = plan.giveStream(spec.out, STDOUT_FILENO);
  if (failed == 0) failed = plan.giveStream(spec.err, STDERR_FILENO);
  if (failed == 0 && spec.inherited) failed = plan.keepOnly(*spec.inherited);
  if (failed == 0) failed = plan.restoreStartingSignals();
  pid_t pid = -1;
  if (failed == 0) failed = plan.spawn(pid, spec);
  if (failed != 0) return Error{errorText(failed)};
  return StartedProcess{pid};
}

ToolOutput runTool(const ToolCall& call, const EnvList& env) {
  Result<ProcessSpec> spec = toolSpec(call, env);
  if (!spec) return {"", spec.error()};
  Fd inRead;
  Fd inWrite;
  Fd outRead;
  Fd outWrite;
  if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite)) {
    return {"", Error{"pipe: " + errorText(errno)}};
  }
  spec->in = inRead.fd;
  spec->out = spec->err = outWrite.fd;
  const Result<StartedProcess> started = startProcess(*spec);
  if (!started) return {"", execFailure(call.tool, started.error().text)};
  inRead.reset();
  outWrite.reset();

  std::string output = exchange(inWrite, outRead, call.input);
  int waitStatus = 0;
  while (::waitpid(started->id, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return {std::move(output), Status{}};
  if (WIFEXITED(waitStatus)) {
    return {std::move(output), Error{"exit status " + std::to_string(WEXITSTATUS(waitStatus))}};
  }
  return {std::move(output), Error{"signal: " + lowerFirst(::strsignal(WTERMSIG(waitStatus)))}};
}

}  // namespace tockwell
