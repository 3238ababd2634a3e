/*
 * Runs a tool to its end, feeding it a string on standard input and returning its output with a
 * status. Two pipes link parent and child; one poll loop serves both until the output ends, and
 * only then is the child waited for. Standard output and standard error share one pipe, so the
 * result holds them merged.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace tockwell {
namespace {

// Owns both ends of a pipe. A closed end is set to -1, so closing again does nothing, and the
// early returns in runTool leak no descriptor.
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

}  // namespace

ToolOutput runTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input) {
  Pipe in;
  Pipe out;
  if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0) {
    return {"", Error{"pipe: " + lowerFirst(std::strerror(errno))}};
  }

  std::vector<std::string> words;
  // argv points into these strings, so words must not change once the pointers are taken.
  words.reserve(args.size() + 1);
  words.push_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, while the originals do, so the tool keeps
  // the three standard streams and none of the pipe's other descriptors.
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawnError =
      ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    return {"", Error{"exec: \"" + tool + "\": " + lowerFirst(std::strerror(spawnError))}};
  }
  // The parent must drop the child's ends: while it held the output's write end, read would never
  // report end of file.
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
  // Set after the spawn, because an ignored signal stays ignored across exec and the tool would
  // inherit it.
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
      // A real write error, such as EPIPE from a tool that stopped reading, counts the rest as
      // written. That closes the input without failing the run; the exit status decides.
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
