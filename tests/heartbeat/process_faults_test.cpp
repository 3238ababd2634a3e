// The built executable when processes misbehave around it: signals at each phase of a run, jobs
// that leave children behind, close their output or are killed outright.
#include <gtest/gtest.h>
#include <signal.h>

#include "heartbeat/fault_service.h"
#include "heartbeat/ping_service.h"
#include "support/running_binary.h"
#include "support/temp_dir.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::answerWith;
using testing::Fault;
using testing::FaultService;
using testing::misbehave;
using testing::PingService;
using tockwell::testing::Finished;
using tockwell::testing::RunningBinary;

std::vector<std::string> envFor(const std::string& url) {
  return {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + url};
}

// Waits until the service has received count requests; false when they did not come in time.
bool receivedAtLeast(const FaultService& service, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (service.lines().size() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Outside the command's lifetime a termination request ends the wrapper at once, as it would any
// program: before the start nothing runs yet, after the end the job's status is already decided.
TEST(ProcessFaults, TerminationOutsideTheCommandEndsTheWrapperAtOnce) {
  const struct {
    std::string phase;
    testing::Behaviour atStart, afterwards;
    std::size_t requestsBeforeSignal;
    std::string out;
  } cases[] = {
      {"start check-in", misbehave(Fault::Hang), answerWith(200), 1, ""},
      {"completion", answerWith(200, R"({"run_id":"r"})"), misbehave(Fault::Hang), 2, "job ran\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    FaultService service(c.atStart, c.afterwards);
    RunningBinary running({"run", "--", "sh", "-c", "echo job ran"}, envFor(service.url()));
    ASSERT_TRUE(receivedAtLeast(service, c.requestsBeforeSignal));
    const auto signalled = std::chrono::steady_clock::now();
    running.signal(SIGTERM);
    const Finished done = running.finish(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(done.status, 128 + SIGTERM);
    EXPECT_EQ(done.out, c.out);
    EXPECT_EQ(done.err, "");
    EXPECT_LT(took, 2s);
    std::printf("[ fault    ] SIGTERM during %-32s %6.2f s\n", c.phase.c_str(), seconds(took));
  }
}

TEST(ProcessFaults, JobsThatMisbehaveStillGetTheirStatusReported) {
  const struct {
    std::string job;
    std::vector<std::string> words;
    int status;
    std::string out, err, tail;
    std::chrono::milliseconds most;
  } cases[] = {
      // The child closed its own streams: the job's end is the run's end.
      {"forks a detached child and exits",
       {"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! >\"$0\"; echo parent; exit 4"},
       4,
       "parent\n",
       "",
       "parent\n",
       3s},
      // The run ends when the last writer of the job's output is gone, which here is the child.
      {"leaves a child writing to its output",
       {"sh", "-c", "(sleep 2; echo late; echo late-err >&2) & echo parent; exit 4"},
       4,
       "parent\nlate\n",
       "late-err\n",
       "",
       5s},
      // A child that keeps the output open for longer than the grace period after the job's end
      // no longer holds the completion back.
      {"leaves a child holding its output",
       {"sh", "-c", "(sleep 1; echo late; exec sleep 9) & echo $! >\"$0\"; echo parent; exit 4"},
       4,
       "parent\nlate\n",
       "",
       "parent\nlate\n",
       8s},
      {"closes its standard output early",
       {"sh", "-c", "exec >&-; sleep 0.2; echo still-err >&2; exit 6"},
       6,
       "",
       "still-err\n",
       "still-err\n",
       3s},
      {"is killed outright",
       {"sh", "-c", "echo before; kill -KILL $$"},
       1,
       "before\n",
       "",
       "before\n",
       3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    PingService service;
    // A child the job leaves running notes its ID here, and is ended when the case is over.
    const tockwell::testing::TempDir dir;
    const std::string leftBehind = dir / "pid";
    std::vector<std::string> args = {"run", "--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    args.push_back(leftBehind);
    const auto began = std::chrono::steady_clock::now();
    RunningBinary running(args, envFor(service.url()));
    const Finished done = running.finish(20s);
    const auto took = std::chrono::steady_clock::now() - began;
    if (const std::string pid = tockwell::testing::readFile(leftBehind); !pid.empty()) {
      ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.out, c.out);
    EXPECT_EQ(done.err, c.err);
    EXPECT_LE(took, c.most);
    const auto sent = service.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().target.starts_with("/v1/ping/key-k/slug-s/" + std::to_string(c.status) +
                                               "?rid="))
        << sent.back().target;
    if (!c.tail.empty()) {
      EXPECT_EQ(sent.back().body, c.tail);
    }
    std::printf("[ fault    ] job %-44s %6.2f s\n", c.job.c_str(), seconds(took));
  }
}

}  // namespace
}  // namespace tockwell::heartbeat
