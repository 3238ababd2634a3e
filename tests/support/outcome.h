// What a command gave back, in-process or as a process: its exit status and the two streams.
#pragma once

#include <string>

namespace tockwell::testing {

struct Outcome {
  int status = -1;  // the exit status; for a process, 128 + the signal that ended it
  std::string out;
  std::string err;
};

}  // namespace tockwell::testing
