// Runs a program as a separate process, for what only a process shows: exit statuses, signals,
// both output streams, inherited state. The program gets exactly the argument list and environment
// given, standard input from the test and nothing else of the test process. Every wait is bounded:
// a process that outlives it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/outcome.h"

namespace tockwell::testing {

// A process's outcome and what only a process has besides.
struct ProcessResult : Outcome {
  bool timedOut = false;  // it did not end in time and was killed
  long peakRssKiB = 0;    // its peak resident memory (with the children it waited for)
};

struct LaunchOptions {
  std::string input;                // standard input; end of input after it
  std::vector<int> blockedSignals;  // the signal mask the process starts with
  std::vector<int> ignoredSignals;  // dispositions the process inherits as ignored
  bool oneOutput = false;           // standard error goes into standard output's pipe (out)
};

class ChildProcess {
 public:
  // argv[0] is the program's path.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const LaunchOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signo) const;

  // Reads output until standard output holds marker; false when it did not come in time.
  bool waitForOutput(const std::string& marker,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Feeds the rest of the input, reads both streams to their end and waits for the process.
  ProcessResult finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  bool pump(TimePoint until);  // one round of feeding and reading; false when nothing came in time
  void closeInput();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  int output_[2] = {-1, -1};
  std::string pending_;
  std::size_t written_ = 0;
  ProcessResult result_;
};

// Runs argv to its end; a process still running after timeout is killed and the call throws.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input = {},
                         std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace tockwell::testing
