#include "heartbeat/supervised_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <system_error>
#include <thread>

#include "system/error_text.h"
#include "system/pipe_fds.h"
#include "system/starting_signals.h"

namespace tockwell::heartbeat {
namespace {

// The copy buffers are left uninitialised: a page of one costs only once output reaches it.
constexpr std::size_t kChunk = std::size_t{64} * 1024;

// How long output is still passed on after the command has ended, while something it left behind
// keeps its output pipes open.
constexpr std::chrono::seconds kOutputGrace{5};

// The write end of the pipe that the signal handler reports to; one run at a time per process.
std::atomic<int> notifyFd{-1};

extern "C" void reportSignal(int signo) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t ignored = ::write(notifyFd.load(), &byte, 1);
  errno = savedErrno;
}

// Takes SIGINT, SIGTERM and SIGCHLD away from their usual effect while it lives. This thread and
// the threads it starts block them and read them from a signalfd; a thread started earlier that
// does not block them (a name lookup left behind, say) runs a handler that reports them through a
// pipe. Restores the dispositions and the mask it found when it goes.
// A signal the wrapper was started with ignored is left alone: the command inherits it ignored
// too, so there is nothing to send on.
class SignalSubscription {
 public:
  SignalSubscription() {
    sigemptyset(&subscribed_);
    for (const int signo : {SIGINT, SIGTERM, SIGCHLD}) {
      if (signo == SIGCHLD || sigismember(&startingSignals().ignored, signo) == 0) {
        signals_[count_++] = signo;
        sigaddset(&subscribed_, signo);
      }
    }
    if (!makePipe(readEnd_, writeEnd_, O_NONBLOCK)) return;
    signalFd_.fd = ::signalfd(-1, &subscribed_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_.fd < 0) return;
    notifyFd.store(writeEnd_.fd);
    // Blocked first, so that no subscribed signal finds its old disposition in this thread.
    ::pthread_sigmask(SIG_BLOCK, &subscribed_, &previousMask_);
    struct sigaction action {};
    action.sa_handler = reportSignal;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < count_; ++i) {
      action.sa_flags = signals_[i] == SIGCHLD ? SA_RESTART | SA_NOCLDSTOP : SA_RESTART;
      ::sigaction(signals_[i], &action, &previous_[i]);
    }
    active_ = true;
  }

  ~SignalSubscription() { end(); }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  bool active() const { return active_; }
  int pipeFd() const { return readEnd_.fd; }
  int signalFd() const { return signalFd_.fd; }

  // Takes the signals that came in so far, by either road.
  template <class Visit>
  void drain(Visit visit) {
    signalfd_siginfo info[8];
    ssize_t n;
    while ((n = ::read(signalFd_.fd, info, sizeof info)) > 0 || (n < 0 && errno == EINTR)) {
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof info[0]); ++i) {
        visit(static_cast<int>(info[i].ssi_signo));
      }
    }
    unsigned char bytes[64];
    while ((n = ::read(readEnd_.fd, bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
      for (ssize_t i = 0; i < n; ++i) visit(static_cast<int>(bytes[i]));
    }
  }

  // Ends the subscription; what came in and was not taken is absorbed. With reraise, an interrupt
  // or termination signal that came in is raised again, with its usual effect now back.
  void end(bool reraise = false) {
    if (!active_) return;
    active_ = false;
    int pending = 0;
    drain([&](int signo) {
      if (reraise && pending == 0 && signo != SIGCHLD) pending = signo;
    });
    for (std::size_t i = 0; i < count_; ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    notifyFd.store(-1);
    if (pending != 0) ::raise(pending);
  }

 private:
  std::array<int, 3> signals_{};
  std::size_t count_ = 0;
  sigset_t subscribed_{};
  Fd readEnd_;
  Fd writeEnd_;
  Fd signalFd_;
  std::array<struct sigaction, 3> previous_{};
  sigset_t previousMask_{};
  bool active_ = false;
};

// One of the command's output streams on its way to its destination and the tail.
struct Stream {
  Fd pipe;
  OutputSink* sink;
  boundedTail* tail;
  bool failed = false;
};

// Moves one chunk; false once the stream has ended or was given up.
bool pump(Stream& stream, char* buffer) {
  const ssize_t n = ::read(stream.pipe.fd, buffer, kChunk);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    stream.failed = stream.failed || n < 0;
    stream.pipe.reset();
    return false;
  }
  const std::string_view chunk(buffer, static_cast<std::size_t>(n));
  const bool passed = stream.sink->write(chunk);
  stream.tail->Write(chunk);
  if (!passed) {
    stream.failed = true;
    stream.pipe.reset();
    return false;
  }
  return true;
}

// Copies the stream until it ends, or until a byte arrives on stopFd: a background process the
// command left behind may hold the pipe open for good. Reports on doneFd when it has finished.
void copyAll(Stream& stream, int stopFd, int doneFd) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    pollfd ready[2] = {{stream.pipe.fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready[0].revents != 0 && !pump(stream, buffer.get())) break;
    if (ready[1].revents != 0) break;
  }
  stream.pipe.reset();
  const char done = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(doneFd, &done, 1);
}

using Streams = std::array<Stream, 2>;

// The descriptors of one wait, each with the stream it belongs to (-1: none).
struct PollSet {
  std::array<pollfd, 4> ready{};
  std::array<int, 4> stream{};
  nfds_t count = 0;

  void add(int fd, int streamIndex = -1) {
    ready[count] = {fd, POLLIN, 0};
    stream[count++] = streamIndex;
  }
  int wait(int timeoutMs) { return ::poll(ready.data(), count, timeoutMs); }
};

// The two copier threads and the pipes that stop them and report them done. A stream whose copier
// could not be started (both, when those pipes could not be made) is copied by the supervising
// thread itself, between its other waits.
struct Copiers {
  explicit Copiers(Streams& copied) : streams(copied) {}

  Streams& streams;  // a stream without a pipe is not copied (both streams share the other's)
  Fd stopRead;
  Fd stopWrite;
  Fd doneRead;
  Fd doneWrite;
  std::array<std::thread, 2> threads;
  std::array<bool, 2> copiedHere{};
  int running = 0;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kChunk);

  bool busy() const { return running > 0 || copiedHere[0] || copiedHere[1]; }

  void watchStreamsCopiedHere(PollSet& set) const {
    for (int i = 0; i < 2; ++i) {
      if (copiedHere[i]) set.add(streams[i].pipe.fd, i);
    }
  }

  // Moves a chunk of each stream copied here that the wait found ready.
  void pumpReadyStreams(const PollSet& set) {
    for (nfds_t k = 0; k < set.count; ++k) {
      const int i = set.stream[k];
      if (i >= 0 && set.ready[k].revents != 0) copiedHere[i] = pump(streams[i], buffer.get());
    }
  }
};

// The copiers inherit the blocked signals of the supervising thread.
void startCopiers(World& world, Copiers& copiers) {
  const bool controlled = makePipe(copiers.stopRead, copiers.stopWrite) &&
                          makePipe(copiers.doneRead, copiers.doneWrite);
  for (int i = 0; i < 2; ++i)
    copiers.copiedHere[i] = !controlled && copiers.streams[i].pipe.fd >= 0;
  for (int i = 0; controlled && i < 2; ++i) {
    if (copiers.streams[i].pipe.fd < 0) continue;
    Stream& stream = copiers.streams[i];
    std::optional<std::thread> copier =
        world.startThread([&stream, stop = copiers.stopRead.fd, done = copiers.doneWrite.fd] {
          copyAll(stream, stop, done);
        });
    if (copier) {
      copiers.threads[i] = std::move(*copier);
      ++copiers.running;
    } else {
      copiers.copiedHere[i] = true;
    }
  }
}

// How the command ended, as waitpid told it.
struct Ending {
  int waitStatus = 0;
  bool waitFailed = false;
};

// Waits until the command has ended. The first interrupt or termination signal is sent on to it,
// later ones are absorbed; the streams left to this thread are copied meanwhile.
Ending superviseUntilExit(pid_t pid, SignalSubscription& signals, Copiers& copiers) {
  Ending ending;
  bool exited = false;
  bool forwarded = false;
  const auto reapIfEnded = [&] {
    if (exited) return;
    const pid_t done = ::waitpid(pid, &ending.waitStatus, WNOHANG);
    if (done == pid) exited = true;
    if (done < 0 && errno != EINTR) exited = ending.waitFailed = true;
  };
  reapIfEnded();
  while (!exited) {
    PollSet set;
    if (signals.active()) {
      set.add(signals.signalFd());
      set.add(signals.pipeFd());
    }
    copiers.watchStreamsCopiedHere(set);
    // Without a subscription the end of the command is noticed by looking again now and then.
    const int timeout = signals.active() ? -1 : 50;
    if (set.wait(timeout) < 0 && errno != EINTR) ::usleep(10000);
    if (signals.active()) {
      signals.drain([&](int signo) {
        if ((signo == SIGINT || signo == SIGTERM) && !forwarded && !exited) {
          ::kill(pid, signo);
          forwarded = true;
        }
      });
    }
    copiers.pumpReadyStreams(set);
    reapIfEnded();
  }
  return ending;
}

// After the command has ended its output is passed on until its pipes close, but for no longer
// than the grace time: a process it left running in the background may hold them open for good,
// and the completion must still go out.
void drainWithinGrace(World& world, Copiers& copiers) {
  const Clock::time_point graceEnd = world.now() + kOutputGrace;
  while (copiers.busy() && world.now() < graceEnd) {
    PollSet set;
    const bool awaitingCopiers = copiers.running > 0;
    if (awaitingCopiers) set.add(copiers.doneRead.fd);
    copiers.watchStreamsCopiedHere(set);
    const auto left = world.timeLeftUntil(graceEnd);
    if (set.wait(static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (awaitingCopiers && set.ready[0].revents != 0) {
      char done[2];
      const ssize_t n = ::read(copiers.doneRead.fd, done, sizeof done);
      if (n > 0) copiers.running -= static_cast<int>(n);
    }
    copiers.pumpReadyStreams(set);
  }
}

// Tells the copiers still running to stop, waits for them, and closes the command's pipes.
void stopCopiers(Copiers& copiers) {
  if (copiers.stopWrite.fd >= 0) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(copiers.stopWrite.fd, &stop, 1);
  }
  for (std::thread& copier : copiers.threads) {
    if (copier.joinable()) copier.join();
  }
  for (Stream& stream : copiers.streams) stream.pipe.reset();
}

// The command's exit status; 1 when it has none (ended by a signal, or the wait failed), and 1
// for a success whose output could not be passed through.
int exitCodeOf(const Ending& ending, const Streams& streams) {
  if (ending.waitFailed || !WIFEXITED(ending.waitStatus)) return 1;
  const int status = WEXITSTATUS(ending.waitStatus);
  if (status == 0 && (streams[0].failed || streams[1].failed)) return 1;
  return status;
}

}  // namespace

Result<int> superviseCommand(World& world, const std::vector<std::string>& words,
                             const EnvList& env, const DescriptorList& inherited, OutputSink& out,
                             OutputSink& err, boundedTail& tail, const Reporter& report) {
  Result<std::string> program = findProgram(words.at(0), env);
  if (!program) return program.error();

  // Where both streams go to one file, the command gets one pipe for both, so that the order of
  // its lines survives there and in the tail.
  const bool oneFile = out.sharesDestinationWith(err);
  Streams streams{{{Fd(), &out, &tail}, {Fd(), &err, &tail}}};
  Fd outWrite;
  Fd errWrite;
  const bool piped =
      makePipe(streams[0].pipe, outWrite) && (oneFile || makePipe(streams[1].pipe, errWrite));
  if (!piped) {
    // Short of descriptors: the command still runs, writing to the wrapper's own streams.
    const std::string reason = errorText(errno);
    for (Stream& stream : streams) stream.pipe.reset();
    outWrite.reset();
    report.say("could not pass the command's output through (pipe: " + reason +
               "); it writes to the wrapper's own output");
  }
  const int childErr = oneFile ? outWrite.fd : errWrite.fd;

  // Subscribe before the command exists, so that neither its end nor a signal is missed.
  SignalSubscription signals;
  ProcessSpec spec{*program, words, env};
  spec.out = outWrite.fd;
  spec.err = childErr;
  spec.inherited = inherited;
  const Result<StartedProcess> launched = world.startCommand(spec);
  if (!launched) {
    signals.end(/*reraise=*/true);
    return execFailure(words[0], launched.error().text);
  }
  outWrite.reset();
  errWrite.reset();

  Copiers copiers(streams);
  startCopiers(world, copiers);
  const Ending ending = superviseUntilExit(launched->id, signals, copiers);
  drainWithinGrace(world, copiers);
  stopCopiers(copiers);
  signals.end();
  return exitCodeOf(ending, streams);
}

}  // namespace tockwell::heartbeat
