// "tockwell job install/status/remove --scheduler kubernetes" on the built binary, with the fake
// kubectl as the only kubectl on PATH and HOME in a TempDir.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/job_sandbox.h"
#include "jobs/kubernetes/fake_kubectl.h"
#include "jobs/kubernetes/nightly_job.h"
#include "support/binary_under_test.h"

namespace tockwell::kubernetes {
namespace {

using Calls = std::vector<std::string>;
using nlohmann::json;
using testing::ProcessResult;

// The base64 text expected in the Secret below is this URL encoded, so the two must change
// together.
const std::string kPingURL = "https://hc.example.com/v1/ping/0f6b1c2e8d4a/nightly";
using testing::kApply;
using testing::kDeleteCronJob;
using testing::kDeleteSecret;
using testing::kPinned;
using testing::kProbeCronJob;
using testing::kProbeSecret;
using testing::kSuspension;

std::vector<std::string> installWords(const std::string& schedule = "0 2 * * *") {
  return testing::kubernetesInstallWords("nightly", schedule);
}

// Runs the built binary as a child process. What one run leaves for the next lives on disk: the
// job directory in the sandbox and the objects of the fake cluster. That is how a status run can
// see what an install run applied.
class KubernetesJobCommand : public ::testing::Test {
 protected:
  KubernetesJobCommand() {
    std::filesystem::create_symlink(std::string(TOCKWELL_TEST_TOOLS_DIR) + "/kubectl",
                                    sandbox_.bin() + "/kubectl");
  }

  // Clears the call log before each run, so calls() and inputs() describe the latest run only,
  // while objects and injected failures stay. The child gets exactly the environment listed here,
  // so the fake's state directory has to be added to it.
  ProcessResult job(const std::vector<std::string>& words, const std::string& input = {}) {
    std::vector<std::string> argv = {TOCKWELL_BINARY, "job"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = sandbox_.environment();
    env.push_back("FAKE_KUBECTL_DIR=" + fake_.dir());
    fake_.clearCalls();
    return testing::runProcess(argv, env, input);
  }

  testing::JobSandbox sandbox_;
  testing::FakeKubectl fake_;
};

TEST_F(KubernetesJobCommand, InstallStatusUpdateRemove) {
  ProcessResult r = job(installWords(), kPingURL + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Installed nightly as a kubernetes job. Run 'tockwell job list' to inspect it.\n");
  ASSERT_EQ(r.status, 0);
  // The two probes appear twice: once for the command's own preflight and once for the preflight
  // that is part of applying.
  EXPECT_EQ(fake_.calls(),
            (Calls{kProbeSecret, kProbeCronJob, kProbeSecret, kProbeCronJob, kApply}));
  // The URL reaches the cluster only inside the Secret, base64-encoded, and is not in the record.
  const json applied = json::parse(fake_.inputs().back());
  // The input ended in a newline, but the 51 bytes of the URL fill 17 base64 groups exactly; a
  // newline that was kept would add another group.
  EXPECT_EQ(applied["items"][0]["data"]["url"],
            "aHR0cHM6Ly9oYy5leGFtcGxlLmNvbS92MS9waW5nLzBmNmIxYzJlOGQ0YS9uaWdodGx5");
  EXPECT_EQ(fake_.inputs().back().find(kPingURL), std::string::npos);
  // Searches for the host alone, so a shortened or altered form of the URL in the record would
  // fail as well.
  EXPECT_EQ(testing::readFile(sandbox_.jobPath("nightly", "job.json")).find("hc.example.com"),
            std::string::npos);

  r = job({"status", "nightly"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "nightly: CronJob and Secret present in context cluster-a, namespace jobs; schedule 0 2 "
      "* * * (UTC)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kSuspension}));

  // This time the URL comes without a trailing newline, which is accepted just the same.
  r = job(installWords("15 4 * * *"), kPingURL);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake_.calls(),
            (Calls{kProbeSecret, kProbeCronJob, kProbeSecret, kProbeCronJob, kApply}));
  EXPECT_EQ(fake_.objects()["cronjob/tockwell-nightly"]["spec"]["schedule"], "15 4 * * *");

  r = job({"remove", "nightly"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Removed TockWell job nightly\n");
  EXPECT_EQ(r.status, 0);
  // The CronJob goes before its Secret, so a removal cut short between the two cannot leave a
  // schedule whose Secret is gone.
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kDeleteCronJob, kDeleteSecret}));
  EXPECT_EQ(fake_.objects(), json::object());
  EXPECT_FALSE(testing::exists(sandbox_.jobPath("nightly")));
}

TEST_F(KubernetesJobCommand, FailuresAreReportedWithFixedMessages) {
  const std::string foreign =
      "target Kubernetes resource exists but is not managed by this TockWell job";
  // A real install supplies both the local record and the cluster state; the cases below then
  // alter copies of that state. Each case must fail and leave the record in place, since the next
  // one depends on it.
  ASSERT_EQ(job(installWords(), kPingURL).status, 0);
  const json installed = fake_.objects();
  json relabelled = installed;
  // The name still matches, so the label alone makes this CronJob foreign.
  relabelled["cronjob/tockwell-nightly"]["metadata"]["labels"]["tockwell-cli"] = "other";
  json withoutSecret = installed;
  withoutSecret.erase("secret/tockwell-nightly-heartbeat");
  json suspended = installed;
  suspended["cronjob/tockwell-nightly"]["spec"]["suspend"] = true;

  struct Case {
    const char* name;
    json objects;
    const char* failure;
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {"status of a relabelled CronJob",
       relabelled,
       "",
       {"status", "nightly"},
       "tockwell: could not check job status: " + foreign},
      {"remove of a relabelled CronJob",
       relabelled,
       "",
       {"remove", "nightly"},
       "tockwell: could not remove job: " + foreign},
      {"reinstall over a relabelled CronJob", relabelled, "", installWords(),
       "tockwell: could not install job: " + foreign},
      {"status without the Secret",
       withoutSecret,
       "",
       {"status", "nightly"},
       "tockwell: could not check job status: secret is missing from the selected cluster"},
      {"status of a suspended CronJob",
       suspended,
       "",
       {"status", "nightly"},
       "tockwell: could not check job status: CronJob is suspended"},
      {"apply refused", installed,
       "apply => error: "
       "https://hc.example.com/ping/leak",
       installWords(),
       "tockwell: could not install job: kubectl could not apply the Secret and CronJob; inspect "
       "the selected cluster and retry"},
      {"CronJob delete refused",
       installed,
       "delete cronjob",
       {"remove", "nightly"},
       "tockwell: could not remove job: could not delete managed CronJob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setObjects(c.objects);
    // The file is rewritten for each case, so an empty string also removes the failure injected by
    // the case before.
    fake_.failOn(c.failure);
    const ProcessResult r = job(c.words, kPingURL);
    // The whole error output is compared, so the URL that the fake prints when it refuses the
    // apply must not show up in it.
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // Without an injected failure nothing but the probes may have run: nothing applied or deleted.
    if (c.failure[0] == '\0') {
      for (const std::string& call : fake_.calls()) EXPECT_EQ(call.rfind(kPinned + "get ", 0), 0u);
    }
    // The record has to outlive a failure, as a later remove or status finds the cluster objects
    // through it.
    EXPECT_TRUE(testing::exists(sandbox_.jobPath("nightly", "job.json")));
  }
}

}  // namespace
}  // namespace tockwell::kubernetes
