#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "system/error_text.h"
#include "system/exec_report_posix.h"
#include "system/pipe_fds.h"
#include "system/program_search.h"
#include "system/starting_signals.h"

namespace tockwell {
namespace {

// Errors after which the search goes on with the next directory.
bool searchGoesOn(int error) {
  return error == ENOENT || error == EACCES || error == ENOTDIR || error == ESTALE ||
         error == ENODEV || error == ETIMEDOUT;
}

// Starts the tool with the given standard input and output (also its standard error) and returns
// its process ID, or the reason it could not start. The child reports a failed exec through a
// close-on-exec pipe, which a successful exec closes unread: that holds wherever the child runs
// in memory of its own, under a user-mode emulator too. Nothing in the child allocates.
Result<pid_t> startTool(const std::string& tool, char* const* argv, char* const* envp, int in,
                        int out) {
  const char* path = std::getenv("PATH");
  const std::vector<std::string> candidates =
      searchPathCandidates(tool, path != nullptr ? std::optional<std::string>(path) : std::nullopt);
  Fd reportRead;
  Fd reportWrite;
  if (!makePipe(reportRead, reportWrite)) return Error{errorText(errno)};

  // Blocked around the fork, so that no handler of this process runs in the child; the child
  // takes the dispositions this process was started with (ignored where they were ignored, the
  // default elsewhere) before it unblocks them, and then the mask it was started with.
  const StartingSignals& starting = startingSignals();
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int signo = 1; signo < NSIG; ++signo) {
      if (signo == SIGKILL || signo == SIGSTOP) continue;
      struct sigaction wanted {};
      wanted.sa_handler = sigismember(&starting.ignored, signo) == 1 ? SIG_IGN : SIG_DFL;
      ::sigaction(signo, &wanted, nullptr);
    }
    // The pipe ends lie above the standard descriptors, so dup2 never meets equal numbers.
    int error = 0;
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(out, STDERR_FILENO) < 0) {
      error = errno;
    } else {
      ::pthread_sigmask(SIG_SETMASK, &starting.blocked, nullptr);
      bool denied = false;
      for (const std::string& candidate : candidates) {
        ::execve(candidate.c_str(), argv, envp);
        error = errno;
        denied = denied || error == EACCES;
        if (!searchGoesOn(error)) break;
      }
      if (searchGoesOn(error) && denied) error = EACCES;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(reportWrite.fd, &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  reportWrite.reset();
  if (pid < 0) return Error{errorText(forkError)};
  return awaitExec(pid, reportRead);
}

}  // namespace

ToolOutput runTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input) {
  Fd inRead;
  Fd inWrite;
  Fd outRead;
  Fd outWrite;
  if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite)) {
    return {"", Error{"pipe: " + errorText(errno)}};
  }

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The tool gets this process's environment without the client's own secrets, which a tool
  // (or a credential plugin it runs) has no business reading.
  EnvList env = withoutClientSecrets(processEnvironment());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const Result<pid_t> started = startTool(tool, argv.data(), envp.data(), inRead.fd, outWrite.fd);
  if (!started) return {"", Error{"exec: \"" + tool + "\": " + started.error().text}};
  const pid_t pid = *started;
  inRead.reset();
  outWrite.reset();

  // Feed standard input and collect the output together, so that neither side can block the other.
  std::string output;
  std::size_t written = 0;
  if (input.empty()) inWrite.reset();
  ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
  // A tool that exits without reading its input must not end this process by SIGPIPE.
  struct sigaction ignorePipe {};
  struct sigaction previous {};
  ignorePipe.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorePipe, &previous);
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
  inWrite.reset();
  // Should polling have failed, a tool still writing must see a closed pipe, not block forever.
  outRead.reset();
  ::sigaction(SIGPIPE, &previous, nullptr);

  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return {output, Status{}};
  if (WIFEXITED(waitStatus)) {
    return {output, Error{"exit status " + std::to_string(WEXITSTATUS(waitStatus))}};
  }
  return {output, Error{"signal: " + lowerFirst(::strsignal(WTERMSIG(waitStatus)))}};
}

}  // namespace tockwell
