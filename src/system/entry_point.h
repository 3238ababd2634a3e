// What the entry point takes from the platform before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace tockwell {

// The command-line arguments without the program name, as UTF-8 (on Windows read from the UTF-16
// command line, not through the code page).
std::vector<std::string> programArguments(int argc, char** argv);

// What the process sets up for itself before anything else runs. POSIX: it notes the signal state
// it was started with, for the processes it starts (starting_signals.h), and takes SIGCHLD back
// to its default for itself, so that it can wait for its children; on Linux it also makes
// itself undumpable, so that neither a core file nor a process of the same user (the command it
// wraps, say) can read its memory or its environment, which may hold the ping URL. A command it
// starts is dumpable again: exec resets the flag.
void prepareProcess();

// Makes the standard streams carry bytes unchanged: on Windows no CR LF translation, so that the
// wrapped command's output, help and diagnostics are the same bytes everywhere. Elsewhere nothing.
void useBinaryStandardStreams();

}  // namespace tockwell
