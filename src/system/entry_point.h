// What the entry point takes from the platform before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace tockwell {

// The command-line arguments without the program name, as UTF-8 (on Windows read from the UTF-16
// command line, not through the code page).
std::vector<std::string> programArguments(int argc, char** argv);

// Makes the standard streams carry bytes unchanged: on Windows no CR LF translation, so that the
// wrapped command's output, help and diagnostics are the same bytes everywhere. Elsewhere nothing.
void useBinaryStandardStreams();

}  // namespace tockwell
