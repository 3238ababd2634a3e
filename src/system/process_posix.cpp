#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tockwell {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() { closeBoth(); }
  void closeEnd(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
  void closeBoth() { closeEnd(0), closeEnd(1); }
};

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Where the tool may lie, in the order the search path gives: the word itself when it holds a
// slash, else each directory of PATH (an empty entry is the working directory; without PATH, the
// C library's default).
std::vector<std::string> candidatePaths(const std::string& tool) {
  if (tool.find('/') != std::string::npos) return {tool};
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    std::string candidate = dirs.substr(begin, end - begin);
    if (!candidate.empty()) candidate += '/';
    candidate += tool;
    candidates.push_back(std::move(candidate));
    if (end == dirs.size()) break;
    begin = end + 1;
  }
  return candidates;
}

// Errors after which the search goes on with the next directory.
bool searchGoesOn(int error) {
  return error == ENOENT || error == EACCES || error == ENOTDIR || error == ESTALE ||
         error == ENODEV || error == ETIMEDOUT;
}

// Starts the tool with the given standard input and output (also its standard error) and returns
// its process ID, or the reason it could not start. The child reports a failed exec through a
// close-on-exec pipe, which a successful exec closes unread: that holds wherever the child runs
// in memory of its own, under a user-mode emulator too. Nothing in the child allocates.
Result<pid_t> startTool(const std::string& tool, char* const* argv, int in, int out) {
  const std::vector<std::string> candidates = candidatePaths(tool);
  Pipe errorPipe;
  if (::pipe2(errorPipe.fds, O_CLOEXEC) != 0) return Error{lowerFirst(std::strerror(errno))};

  // Blocked around the fork, so that no handler of this process runs in the child; the child sets
  // handled signals back to their defaults before it unblocks them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int signo = 1; signo < NSIG; ++signo) {
      struct sigaction current {};
      if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
          current.sa_handler != SIG_IGN) {
        current.sa_handler = SIG_DFL;
        current.sa_flags = 0;
        ::sigaction(signo, &current, nullptr);
      }
    }
    // Copies above the standard descriptors first (this process may have started with one of
    // them closed, so a pipe end can be 0, 1 or 2); they close on exec.
    const int report = ::fcntl(errorPipe.fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int input = ::fcntl(in, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int output = ::fcntl(out, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = 0;
    if (input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) {
      error = errno;
    } else {
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      bool denied = false;
      for (const std::string& candidate : candidates) {
        ::execve(candidate.c_str(), argv, environ);
        error = errno;
        denied = denied || error == EACCES;
        if (!searchGoesOn(error)) break;
      }
      if (searchGoesOn(error) && denied) error = EACCES;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errorPipe.closeEnd(1);
  if (pid < 0) return Error{lowerFirst(std::strerror(forkError))};

  int execError = 0;
  ssize_t n;
  while ((n = ::read(errorPipe.fds[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof execError)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Error{lowerFirst(std::strerror(execError))};
}

}  // namespace

ToolOutput runTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input) {
  Pipe in;
  Pipe out;
  if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0) {
    return {"", Error{"pipe: " + lowerFirst(std::strerror(errno))}};
  }

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const Result<pid_t> started = startTool(tool, argv.data(), in.fds[0], out.fds[1]);
  if (!started) return {"", Error{"exec: \"" + tool + "\": " + started.error().text}};
  const pid_t pid = *started;
  in.closeEnd(0);
  out.closeEnd(1);

  // Feed standard input and collect the output together, so that neither side can block the other.
  std::string output;
  std::size_t written = 0;
  if (input.empty()) in.closeEnd(1);
  ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
  // A tool that exits without reading its input must not end this process by SIGPIPE.
  struct sigaction ignorePipe {};
  struct sigaction previous {};
  ignorePipe.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorePipe, &previous);
  while (out.fds[0] >= 0) {
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {in.fds[1], POLLOUT, 0}};
    const nfds_t count = in.fds[1] >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(in.fds[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) in.closeEnd(1);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[16384];
      const ssize_t n = ::read(out.fds[0], buf, sizeof buf);
      if (n > 0) {
        output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        out.closeEnd(0);
      }
    }
  }
  in.closeEnd(1);
  // Should polling have failed, a tool still writing must see a closed pipe, not block forever.
  out.closeEnd(0);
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
