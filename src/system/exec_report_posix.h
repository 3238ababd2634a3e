// How a new child tells its parent that it could not execute: it writes its errno value to the
// close-on-exec write end of a pipe (makePipe), and a successful exec closes that end unwritten.
// The report goes through a pipe, not through shared memory, so that it holds wherever the child
// runs in memory of its own: after fork, and where CLONE_VFORK runs as a plain fork (user-mode
// emulators).
#pragma once

#include <sys/types.h>

#include "result.h"
#include "system/pipe_fds.h"

namespace tockwell {

// Reads the report of the child pid from readEnd, once the parent has closed its own write end:
// the child's ID when it executed; else, after reaping it, the system's text for its errno value
// ("no such file or directory").
Result<pid_t> awaitExec(pid_t pid, const Fd& readEnd);

}  // namespace tockwell
