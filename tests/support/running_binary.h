// The one way tests run the tockwell executable under test (binary_under_test.h) as a separate
// process: its arguments without a shell, the environment given, nothing else of the test process.
// A process that outlives its wait is killed and the test fails.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/binary_under_test.h"
#include "support/child_process.h"

namespace tockwell::testing {

using Finished = ProcessResult;

inline std::vector<std::string> binaryWords(const std::vector<std::string>& args) {
  std::vector<std::string> words = {TOCKWELL_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

class RunningBinary : public ChildProcess {
 public:
  RunningBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const LaunchOptions& options = {})
      : ChildProcess(binaryWords(args), env, options) {}

  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Finished done = ChildProcess::finish(limit);
    if (done.timedOut) ADD_FAILURE() << "tockwell did not end in time";
    return done;
  }
};

inline Finished runBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const LaunchOptions& options = {}) {
  RunningBinary running(args, env, options);
  return running.finish();
}

}  // namespace tockwell::testing
