#include "system/child_launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/error_text.h"
#include "system/exec_report_posix.h"
#include "system/pipe_fds.h"
#include "system/starting_signals.h"

namespace tockwell {
namespace {

constexpr std::size_t kStackSize = std::size_t{64} * 1024;
constexpr int kHighestSignal = 64;
constexpr std::size_t kKernelSigsetSize = 8;

// The kernel's signal set is 64 bits wide on 32-bit architectures too, wider than unsigned long;
// the C library's set begins with the same bits in the same order.
using KernelSigset = std::uint64_t;
static_assert(sizeof(KernelSigset) == kKernelSigsetSize);

KernelSigset kernelSet(const sigset_t& set) {
  KernelSigset bits = 0;
  std::memcpy(&bits, &set, sizeof bits);
  return bits;
}

// The kernel's sigaction record on the architectures this runs on, the handler first; the fields
// after the flags are zero (nothing masked), so whether a restorer comes before the mask does not
// matter.
struct KernelSigaction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  KernelSigset mask = 0;
};

// The open descriptors above the standard three; nothing when they cannot be listed (no /proc, or
// no descriptor left to read it with).
DescriptorList listDescriptors(bool onlyInheritable) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags < 0 || (onlyInheritable && (flags & FD_CLOEXEC) != 0)) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// What the child needs, prepared by the parent: the child shares the parent's memory until it
// executes, so it must not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int out;
  int err;
  const std::vector<int>* inherited;  // nullptr: leave descriptors as they are
  const std::vector<int>* open;       // every descriptor above 2 open when the child was made
  int errorPipe;                      // close-on-exec write end for the exec error, or -1
  KernelSigset ignored;               // the signals the wrapper was started with ignored
  KernelSigset blocked;               // the mask it was started with
  int execError;                      // written by the child where no error pipe could be made
};

// Runs in the child on its own stack, in the parent's memory until it executes: raw system calls
// only, so that nothing (a sanitizer's interceptor, say) runs on the parent's behalf in here.
int childMain(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // While all signals are still blocked: the dispositions the wrapper was started with, ignored
  // where they were ignored and the default everywhere else (the C library's internal signals
  // included); then the mask it was started with.
  KernelSigaction byDefault;
  KernelSigaction ignore;
  ignore.handler = SIG_IGN;
  for (long signo = 1; signo <= kHighestSignal; ++signo) {
    if (signo == SIGKILL || signo == SIGSTOP) continue;
    const bool ignored = ((plan->ignored >> (signo - 1)) & 1U) != 0;
    ::syscall(SYS_rt_sigaction, signo, ignored ? &ignore : &byDefault, nullptr, kKernelSigsetSize);
  }
  // The pipe ends are above the standard descriptors, so dup3 never meets equal numbers. A stream
  // given as -1 is the wrapper's own, inherited as it is.
  long failed = plan->out < 0 ? 0 : ::syscall(SYS_dup3, plan->out, STDOUT_FILENO, 0);
  if (failed >= 0 && plan->err >= 0) {
    failed = plan->err == plan->out ? ::syscall(SYS_dup3, STDOUT_FILENO, STDERR_FILENO, 0)
                                    : ::syscall(SYS_dup3, plan->err, STDERR_FILENO, 0);
  }
  if (failed >= 0 && plan->inherited != nullptr) {
    for (const int fd : *plan->open) {
      if (!std::binary_search(plan->inherited->begin(), plan->inherited->end(), fd)) {
        ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
      }
    }
  }
  if (failed >= 0) {
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &plan->blocked, nullptr, kKernelSigsetSize);
    ::syscall(SYS_execve, plan->program, plan->argv, plan->envp);
  }
  // The error goes through the pipe (exec_report_posix.h), which holds where the child has memory
  // of its own; without the pipe, through the shared memory.
  const int error = errno;
  if (plan->errorPipe >= 0) {
    ::syscall(SYS_write, plan->errorPipe, &error, sizeof error);
  } else {
    plan->execError = error;
  }
  ::syscall(SYS_exit_group, 127);
  return 127;
}

}  // namespace

DescriptorList inheritableDescriptors() {
  return listDescriptors(true);
}

Result<pid_t> launchChild(const LaunchSpec& spec) {
  std::vector<char*> argv;
  for (const std::string& word : spec.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const DescriptorList open = spec.inherited ? listDescriptors(false) : std::nullopt;
  // Short of descriptors the command still starts; only a failed exec is then told through the
  // shared memory.
  Fd errorRead;
  Fd errorWrite;
  makePipe(errorRead, errorWrite);
  const StartingSignals& starting = startingSignals();
  ChildPlan plan{spec.program.c_str(),
                 argv.data(),
                 envp.data(),
                 spec.out,
                 spec.err,
                 open ? &*spec.inherited : nullptr,
                 open ? &*open : nullptr,
                 errorWrite.fd,
                 kernelSet(starting.ignored),
                 kernelSet(starting.blocked),
                 0};

  // A stack of its own for the child, with a guard page below it.
  const long page = ::sysconf(_SC_PAGESIZE);
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return Error{errorText(errno)};
  ::mprotect(stack, static_cast<std::size_t>(page), PROT_NONE);

  // No handler of the wrapper may run in the child while it shares the wrapper's memory.
  const KernelSigset all = ~KernelSigset{0};
  KernelSigset previous = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kKernelSigsetSize);
  const pid_t pid = ::clone(childMain, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneError = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kKernelSigsetSize);
  ::munmap(stack, kStackSize);

  if (pid < 0) return Error{errorText(cloneError)};
  if (errorWrite.fd < 0) {
    // The child has executed or ended by now: the parent slept until then (CLONE_VFORK).
    if (plan.execError == 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{errorText(plan.execError)};
  }
  errorWrite.reset();
  return awaitExec(pid, errorRead);
}

}  // namespace tockwell
