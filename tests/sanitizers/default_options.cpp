// Sanitizer settings built into the sanitized tockwell executable. Tests start it with environments
// of their own, so ASAN_OPTIONS and the like of the test runner never reach it: these defaults stop
// it at the first report with exit status 86, which no test expects, so the test that started it
// fails. Settings in the process environment still win over them.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether a tracer (strace, a debugger) is attached. The leak check stops the process's threads by
// tracing them itself, which fails under a tracer with a fatal report of its own, so it is left
// out then. This runs while the sanitizer runtime starts, before its shadow memory and interceptors
// exist: hence no instrumentation here and nothing from the C library but raw system calls.
__attribute__((no_sanitize("address", "undefined"))) bool underTracer() {
  char status[2048];
  const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const long size = ::syscall(SYS_read, fd, status, sizeof status);
  ::syscall(SYS_close, fd);
  // Find "\nTracerPid:" and look at the first digit of the number after it: 0 means none.
  const char key[] = "\nTracerPid:";
  const long keyLength = sizeof key - 1;
  for (long i = 0; i + keyLength < size; ++i) {
    long k = 0;
    while (k < keyLength && status[i + k] == key[k]) ++k;
    if (k < keyLength) continue;
    for (long j = i + keyLength; j < size; ++j) {
      if (status[j] != ' ' && status[j] != '\t') return status[j] != '0';
    }
    return false;
  }
  return false;
}

}  // namespace

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier): the names the sanitizer runtimes look for.
__attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options() {
  return underTracer() ? "halt_on_error=1:detect_leaks=0:exitcode=86"
                       : "halt_on_error=1:detect_leaks=1:exitcode=86";
}
const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:exitcode=86";
}
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:exitcode=86";
}
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
