// The run supervisor on Windows. The command gets its own process group, so that a Ctrl-C typed
// at the console reaches the wrapper alone; the wrapper passes the first Ctrl-C or Ctrl-Break on
// as a Ctrl-Break to that group. A kill of the wrapper leaves the command running, as on Linux.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "heartbeat/supervised_command.h"
#include "system/system_windows.h"

namespace tockwell::heartbeat {
namespace {

using windows::Handle;

// The copy buffers are left uninitialised: a page of one costs only once output reaches it.
constexpr DWORD kChunk = 64 * 1024;

// How long output is still passed on after the command has ended, while something it left behind
// keeps its output pipes open.
constexpr std::chrono::seconds kOutputGrace{5};

// Set by the console control handler; one run at a time per process.
std::atomic<HANDLE> interruptEvent{nullptr};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (HANDLE notify = interruptEvent.load(); notify != nullptr) ::SetEvent(notify);
  return TRUE;
}

// Takes Ctrl-C and Ctrl-Break away from their usual effect while it lives; they set an event.
class ConsoleSubscription {
 public:
  ConsoleSubscription() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!event_.valid()) return;
    interruptEvent.store(event_.get());
    active_ = ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
  }
  ~ConsoleSubscription() { end(); }
  ConsoleSubscription(const ConsoleSubscription&) = delete;
  ConsoleSubscription& operator=(const ConsoleSubscription&) = delete;

  HANDLE event() const { return event_.get(); }
  bool active() const { return active_; }
  void end() {
    if (active_) ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
    active_ = false;
    interruptEvent.store(nullptr);
  }

 private:
  Handle event_;
  bool active_ = false;
};

// One of the command's output streams on its way to its destination and the tail. Shared with
// its copier, which the supervisor leaves behind (abandoned) when the pipe outlives the command.
struct Stream {
  Handle pipe;
  OutputSink* sink;
  boundedTail* tail;
  std::mutex lock;  // held while a chunk is passed on; guards abandoned
  bool abandoned = false;
  bool failed = false;
  Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

void copyAll(const std::shared_ptr<Stream>& stream) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    DWORD n = 0;
    const bool read = ::ReadFile(stream->pipe.get(), buffer.get(), kChunk, &n, nullptr) != 0;
    const std::lock_guard guard(stream->lock);
    if (stream->abandoned) return;
    if (!read || n == 0) {
      const DWORD error = ::GetLastError();
      stream->failed = !read && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF;
      break;
    }
    const std::string_view chunk(buffer.get(), n);
    const bool passed = stream->sink->write(chunk);
    stream->tail->Write(chunk);
    if (!passed) {
      stream->failed = true;
      break;
    }
  }
  stream->pipe.reset();
  ::SetEvent(stream->done.get());
}

using Streams = std::array<std::shared_ptr<Stream>, 2>;
using CopierThreads = std::array<std::thread, 2>;

// The command's two output streams, each with a pipe whose write end goes to the command.
Status makeStreams(Streams& streams, std::array<Handle, 2>& writeEnds, OutputSink& out,
                   OutputSink& err, boundedTail& tail) {
  for (int i = 0; i < 2; ++i) {
    streams[i] = std::make_shared<Stream>();
    streams[i]->sink = i == 0 ? &out : &err;
    streams[i]->tail = &tail;
    if (!streams[i]->done.valid() ||
        !windows::makeInheritablePipe(streams[i]->pipe, writeEnds[i], 1)) {
      return Error{"pipe: " + windows::systemMessage(::GetLastError())};
    }
  }
  return {};
}

// The wrapper's standard input as an inheritable copy, or none when it has none.
Handle inheritableInput() {
  Handle input;
  HANDLE ownInput = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copied = nullptr;
  if (ownInput != nullptr && ownInput != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), ownInput, ::GetCurrentProcess(), &copied, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
    input.reset(copied);
  }
  return input;
}

void startCopiers(World& world, const Streams& streams, CopierThreads& copiers) {
  for (int i = 0; i < 2; ++i) {
    std::optional<std::thread> copier =
        world.startThread([stream = streams[i]] { copyAll(stream); });
    if (copier) {
      copiers[i] = std::move(*copier);
    } else {
      // No copier: the stream is closed, and the command sees a broken pipe on it.
      const std::lock_guard guard(streams[i]->lock);
      streams[i]->failed = true;
      streams[i]->pipe.reset();
      ::SetEvent(streams[i]->done.get());
    }
  }
}

// Waits for the end of the command, passing the first interrupt on to its process group. Returns
// its exit code, or nothing when the system cannot tell it.
std::optional<DWORD> superviseUntilExit(const windows::StartedProcess& started,
                                        const ConsoleSubscription& console) {
  bool forwarded = false;
  for (;;) {
    HANDLE waits[2] = {started.process.get(), console.event()};
    const DWORD count = console.active() ? 2 : 1;
    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) break;
    if (!forwarded) {
      // Fails where the platform cannot interrupt a single process group; the run goes on.
      ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.id);
      forwarded = true;
    }
  }
  DWORD code = 1;
  if (::GetExitCodeProcess(started.process.get(), &code) == 0) return std::nullopt;
  return code;
}

// The output is passed on until its pipes close, but for no longer than the grace time: a process
// the command left running may hold them open for good, and the completion must go out. A copier
// still blocked reading is left behind; it returns without touching anything once woken.
void drainWithinGrace(World& world, const Streams& streams, CopierThreads& copiers) {
  HANDLE done[2] = {streams[0]->done.get(), streams[1]->done.get()};
  const auto left = world.timeLeftUntil(world.now() + kOutputGrace);
  ::WaitForMultipleObjects(2, done, TRUE, static_cast<DWORD>(left.count()));
  for (int i = 0; i < 2; ++i) {
    bool finished = false;
    {
      const std::lock_guard guard(streams[i]->lock);
      finished = ::WaitForSingleObject(done[i], 0) == WAIT_OBJECT_0;
      streams[i]->abandoned = !finished;
    }
    if (!copiers[i].joinable()) continue;
    if (finished) {
      copiers[i].join();
    } else {
      copiers[i].detach();
    }
  }
}

// The command's exit status; 1 when the system cannot tell it, and 1 for a success whose output
// could not be passed through.
int exitCodeOf(std::optional<DWORD> code, const Streams& streams) {
  if (!code) return 1;
  const int status = static_cast<int>(*code);
  if (status == 0 && (streams[0]->failed || streams[1]->failed)) return 1;
  return status;
}

}  // namespace

Result<int> superviseCommand(World& world, const std::vector<std::string>& words,
                             const EnvList& env, const DescriptorList& /*inherited*/,
                             OutputSink& out, OutputSink& err, boundedTail& tail,
                             const Reporter& /*report*/) {
  Result<std::string> program = findProgram(words.at(0), env);
  if (!program) return program.error();

  Streams streams;
  std::array<Handle, 2> writeEnds;
  if (Status made = makeStreams(streams, writeEnds, out, err, tail); !made) {
    return execFailure(words[0], made.error().text);
  }
  Handle input = inheritableInput();

  // Subscribe before the command exists, so that no interrupt is missed.
  ConsoleSubscription console;
  ProcessSpec spec{*program, words, env};
  spec.in = input.get();
  spec.out = writeEnds[0].get();
  spec.err = writeEnds[1].get();
  spec.flags = CREATE_NEW_PROCESS_GROUP;
  Result<StartedProcess> started = world.startCommand(spec);
  if (!started) {
    console.end();
    return execFailure(words[0], started.error().text);
  }
  input.reset();
  writeEnds[0].reset();
  writeEnds[1].reset();

  CopierThreads copiers;
  startCopiers(world, streams, copiers);
  const std::optional<DWORD> code = superviseUntilExit(*started, console);
  drainWithinGrace(world, streams, copiers);
  console.end();
  return exitCodeOf(code, streams);
}

}  // namespace tockwell::heartbeat
