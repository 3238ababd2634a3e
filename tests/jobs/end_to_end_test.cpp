// A cron job from install to a scheduled run: the runner script that install wrote, started by
// /bin/sh as cron would, reports to a loopback ping service and hands back the job's status.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_sandbox.h"
#include "support/served.h"

namespace tockwell::jobs {
namespace {

struct Seen {
  std::string method;
  std::string path;
  std::string body;
};

class LoopbackPingService {
 public:
  LoopbackPingService() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.body});
      }
      if (req.path.ends_with("/start")) {
        res.set_content(R"({"run_id":"service-run"})", "application/json");
      }
    };
    auto server = std::make_unique<httplib::Server>();
    server->Get(".*", handle);
    server->Post(".*", handle);
    served_ = std::make_unique<tockwell::testing::Served>(std::move(server));
  }
  LoopbackPingService(const LoopbackPingService&) = delete;
  LoopbackPingService& operator=(const LoopbackPingService&) = delete;

  std::string base() const { return served_->origin(); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::unique_ptr<tockwell::testing::Served> served_;  // last: stops before the record goes
};

TEST(EndToEnd, InstalledCronJobRunsThroughItsRunnerScript) {
  LoopbackPingService service;
  testing::JobSandbox sandbox;
  const std::string url = service.base() + "/v1/ping/k3y/nightly";
  // With sh -c, the first word after the command string becomes $0, so "a b" prints as "it's a b".
  // The apostrophe, double quotes, dollar sign and space all have to survive being written into
  // run.sh and read back by a shell.
  const testing::ProcessResult installed =
      sandbox.job({"install", "--name", "nightly", "--scheduler", "cron", "--schedule", "0 2 * * *",
                   "--url-stdin", "--", "/bin/sh", "-c", "echo \"it's $0\"; exit 3", "a b"},
                  url + "\n");
  ASSERT_EQ(installed.status, 0) << installed.err;

  // cron's environment is small; the script brings everything the run needs.
  const testing::ProcessResult ran =
      testing::runProcess({"/bin/sh", sandbox.jobPath("nightly", "run.sh")},
                          {"PATH=/usr/bin:/bin", "HOME=" + sandbox.home()});
  EXPECT_EQ(ran.status, 3) << ran.err;
  EXPECT_EQ(ran.out, "it's a b\n");

  const std::vector<Seen> seen = service.seen();
  // Just the first and last requests are compared, so further requests between them would not fail
  // the test.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().method, "GET");
  EXPECT_EQ(seen.front().path, "/v1/ping/k3y/nightly/start");
  EXPECT_EQ(seen.back().method, "POST");
  // The last path segment is the job's exit status, the same 3 that the script returned.
  EXPECT_EQ(seen.back().path, "/v1/ping/k3y/nightly/3");
  EXPECT_NE(seen.back().body.find("it's a b\n"), std::string::npos);
}

}  // namespace
}  // namespace tockwell::jobs
