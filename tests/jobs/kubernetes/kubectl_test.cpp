/*
 * Runs the Kubernetes job operations against a fake kubectl and checks the calls made, the error
 * or printed line, and the objects left in the cluster. The fake keeps its objects, failure lines
 * and call log in files of a private directory, so a test prepares a case by writing them, runs an
 * operation through the fake's world and reads the files back. The order pinned here is the
 * Secret's ownership probe, then the CronJob's, and only then an apply, a delete or the suspension
 * query. Cluster and log persist between operations of one test, so steps that need a clean start
 * reset them first.
 */
#include "jobs/kubernetes/kubectl.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "jobs/kubernetes/fake_kubectl.h"
#include "jobs/kubernetes/kubernetes_scheduler.h"
#include "jobs/kubernetes/manifest.h"
#include "jobs/kubernetes/nightly_job.h"

namespace tockwell::kubernetes {
namespace {

using nlohmann::json;
using testing::FakeKubectl;
using testing::kApply;
using testing::kDeleteCronJob;
using testing::kDeleteSecret;
using testing::kPinned;
using testing::kProbeCronJob;
using testing::kProbeSecret;
using testing::kSuspension;
using testing::nightlyJob;
using Calls = std::vector<std::string>;

// The value that must not leak: tests look for it in arguments and standard input, and plant it in
// a failure's output to show that the error does not repeat it.
const std::string kPingURL = "https://hc.example.com/ping/0f6b1c2e-8d4a-4f5e-9b7a-3c2d1e0f9a8b";

const std::string kForeign =
    "target Kubernetes resource exists but is not managed by this TockWell job";
const std::string kUninspectable = "could not inspect the target Kubernetes resource";

// A success turns into a marker text, so comparing with an expected error fails readably, and
// error() is not read from a status that has none.
std::string errorOf(const Status& status) {
  return status.ok() ? "(no error)" : status.error().text;
}

// Both objects carry the job's label, which makes them its own; the spec goes on the CronJob
// alone. The returned braces become a JSON object, not an array, because each inner pair starts
// with a string.
json ownedPair(const json& cronJobSpec = json::object()) {
  json cronJob = FakeKubectl::labelled({{"tockwell-cli", "nightly"}});
  cronJob["spec"] = cronJobSpec;
  return {
      {"secret/tockwell-nightly-heartbeat", FakeKubectl::labelled({{"tockwell-cli", "nightly"}})},
      {"cronjob/tockwell-nightly", cronJob}};
}

// GoogleTest builds the fixture anew for each test, so changes to the job or the cluster do not
// carry over.
class KubectlOperations : public ::testing::Test {
 protected:
  FakeKubectl fake_;
  jobs::installedJob job_ = nightlyJob();
};

TEST_F(KubectlOperations, InstallStatusUpdateRemove) {
  // Install: the job command's preflight, then the apply with its own preflight.
  ASSERT_TRUE(preflightKubernetesJob(fake_.world(), job_).ok());
  ASSERT_TRUE(setKubernetesJob(fake_.world(), kPingURL, job_).ok());
  // The first two probes belong to the preflight and the next two to the set, which checks
  // ownership again just before it applies.
  EXPECT_EQ(fake_.calls(),
            (Calls{kProbeSecret, kProbeCronJob, kProbeSecret, kProbeCronJob, kApply}));
  // Apply is the last call, so its standard input is the last one logged; the manifest travels
  // there and not as an argument.
  EXPECT_EQ(fake_.inputs().back(), kubernetesDocument(kPingURL, job_).value());
  // Other processes may be able to read a command line, so not even the URL's host may appear in
  // one.
  for (const std::string& call : fake_.calls())
    EXPECT_EQ(call.find("hc.example.com"), std::string::npos);
  // The manifest is built from the URL, yet must not contain it as plain text.
  for (const std::string& input : fake_.inputs())
    EXPECT_EQ(input.find(kPingURL), std::string::npos);
  EXPECT_EQ(fake_.objects()["cronjob/tockwell-nightly"]["metadata"]["labels"]["tockwell-cli"],
            "nightly");
  EXPECT_EQ(
      fake_.objects()["secret/tockwell-nightly-heartbeat"]["metadata"]["labels"]["tockwell-cli"],
      "nightly");

  fake_.clearCalls();
  std::ostringstream out;
  ASSERT_TRUE(kubernetesJobStatus(fake_.world(), out, job_).ok());
  EXPECT_EQ(
      out.str(),
      "nightly: CronJob and Secret present in context cluster-a, namespace jobs; schedule 0 2 "
      "* * * (UTC)\n");
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kSuspension}));

  // Reinstalling over owned objects applies the new manifest.
  fake_.clearCalls();
  job_.Schedule = "30 3 * * 1-5";
  ASSERT_TRUE(setKubernetesJob(fake_.world(), kPingURL, job_).ok());
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kApply}));
  EXPECT_EQ(fake_.objects()["cronjob/tockwell-nightly"]["spec"]["schedule"], "30 3 * * 1-5");

  // Remove deletes the CronJob first; removing again finds nothing and still succeeds.
  for (int round = 0; round < 2; ++round) {
    // In the second round both objects are already gone, yet the same two deletes are sent, so
    // deleting a missing object must count as success.
    fake_.clearCalls();
    ASSERT_TRUE(removeKubernetesJob(fake_.world(), job_).ok());
    EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kDeleteCronJob, kDeleteSecret}));
    EXPECT_EQ(fake_.objects(), json::object());
  }
}

TEST_F(KubectlOperations, ContextAndNamespaceComeFirstAsWholeWords) {
  // A shell, or a split at spaces, would break this context into several words. The test reads
  // callArgs because calls joins the words with spaces and would hide such a split.
  job_.Context = "team cluster; rm -rf /";
  ASSERT_TRUE(preflightKubernetesJob(fake_.world(), job_).ok());
  const auto args = fake_.callArgs().front();
  // Four words pin the context and namespace, and the other four are the probe. The check is an
  // ASSERT because the lines below index into the list.
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "--context");
  EXPECT_EQ(args[1], "team cluster; rm -rf /");
  EXPECT_EQ(args[2], "--namespace");
  EXPECT_EQ(args[3], "jobs");
}

// An object of the job's name that lacks the ownership label, or carries another job's, stops every
// operation before anything is applied or deleted.
TEST_F(KubectlOperations, ForeignObjectsAreNeverTouched) {
  // The rows cover a missing label, another job's label and an unrelated one; the last differs
  // from the job's name only in a capital, so the comparison must respect case.
  const std::pair<const char*, json> foreign[] = {
      {"secret/tockwell-nightly-heartbeat", json::object()},
      {"secret/tockwell-nightly-heartbeat", FakeKubectl::labelled({{"tockwell-cli", "other"}})},
      {"cronjob/tockwell-nightly", FakeKubectl::labelled({{"app", "nightly"}})},
      {"cronjob/tockwell-nightly", FakeKubectl::labelled({{"tockwell-cli", "Nightly"}})},
  };
  const std::pair<const char*, std::function<Status()>> operations[] = {
      {"preflight", [&] { return preflightKubernetesJob(fake_.world(), job_); }},
      {"set", [&] { return setKubernetesJob(fake_.world(), kPingURL, job_); }},
      {"status",
       [&] {
         std::ostringstream out;
         Status status = kubernetesJobStatus(fake_.world(), out, job_);
         // Status must not print anything before it has settled who owns the objects.
         EXPECT_EQ(out.str(), "");
         return status;
       }},
      {"remove", [&] { return removeKubernetesJob(fake_.world(), job_); }},
  };
  for (const auto& [key, object] : foreign) {
    for (const auto& [operation, run] : operations) {
      SCOPED_TRACE(std::string(key) + " " + object.dump() + " " + operation);
      // Both objects start out owned and one is then replaced, so the refusal can come only from
      // that one. A foreign CronJob thus stops the operation even though its Secret is fine.
      json objects = ownedPair();
      objects[key] = object;
      fake_.setObjects(objects);
      fake_.clearCalls();
      EXPECT_EQ(errorOf(run()), kForeign);
      // Only reads may have been sent. Their number is left open, since a foreign Secret can end
      // the operation before the CronJob is probed.
      for (const std::string& call : fake_.calls())
        EXPECT_NE(call.rfind(kPinned + "get ", 0), std::string::npos) << call;
      EXPECT_EQ(fake_.objects(), objects);
    }
  }
}

TEST_F(KubectlOperations, OwnershipProbe) {
  struct Case {
    const char* name;
    json objects;
    const char* failure;  // failures file of the fake
    // True means present and owned, false means absent, and an error means foreign or impossible
    // to tell.
    Result<bool> expected;
  };
  // The "not found" rows keep the owned object in the cluster, so false must come from the tool's
  // output, in either spelling and any case tried here. Other or empty output proves no absence
  // and is an error. The label "nightly\n" is foreign, so the value must not be trimmed before it
  // is compared.
  const Case cases[] = {
      {"owned", ownedPair(), "", true},
      {"absent", json::object(), "", false},
      {"not found in capitals", ownedPair(), "get secret => ERROR: NOT FOUND", false},
      {"notfound in one word", ownedPair(), "get secret => reason: NotFound", false},
      {"other failure", ownedPair(), "get secret => error: You must be logged in to the server",
       Error{kUninspectable}},
      {"failure without output", ownedPair(), "get secret => ", Error{kUninspectable}},
      {"label with a trailing newline",
       {{"secret/tockwell-nightly-heartbeat",
         FakeKubectl::labelled({{"tockwell-cli", "nightly\n"}})}},
       "",
       Error{kForeign}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setObjects(c.objects);
    // Writing the failures file anew, even as empty, drops the failure of the row before.
    fake_.failOn(c.failure);
    const Result<bool> owned =
        kubernetesOwnedOrAbsent(fake_.world(), "secret", "tockwell-nightly-heartbeat", job_);
    ASSERT_EQ(owned.ok(), c.expected.ok()) << (owned.ok() ? "" : owned.error().text);
    if (owned.ok()) {
      EXPECT_EQ(owned.value(), c.expected.value());
    } else {
      EXPECT_EQ(owned.error().text, c.expected.error().text);
    }
  }
}

TEST_F(KubectlOperations, MissingKubectlCannotInspect) {
  // With only an empty directory on PATH no kubectl can be started, not even one installed on the
  // machine. That must read as "could not inspect", since no cluster has said that the objects are
  // absent.
  const testing::TempDir empty;
  const std::unique_ptr<World> world = systemWorld({"PATH=" + empty.path()});
  EXPECT_EQ(errorOf(preflightKubernetesJob(*world, job_)), kUninspectable);
  std::ostringstream out;
  EXPECT_EQ(errorOf(kubernetesJobStatus(*world, out, job_)), kUninspectable);
  EXPECT_EQ(errorOf(removeKubernetesJob(*world, job_)), kUninspectable);
}

TEST_F(KubectlOperations, Status) {
  const std::string line =
      "nightly: CronJob and Secret present in context cluster-a, namespace jobs; schedule 0 2 * * "
      "* "
      "(UTC)\n";
  struct Case {
    const char* name;
    json objects;
    const char* failure;
    std::string expected;  // the error, or the printed line
  };
  json onlyCronJob = ownedPair();
  onlyCronJob.erase("secret/tockwell-nightly-heartbeat");
  json onlySecret = ownedPair();
  onlySecret.erase("cronjob/tockwell-nightly");
  // A missing suspend field and false both mean active, and white space around "true" is ignored,
  // unlike in the ownership label. With nothing there the Secret is named, because it is probed
  // first. The last row's prefix reaches as far as the suspend path, so the earlier probe of the
  // same CronJob still succeeds.
  const Case cases[] = {
      {"active", ownedPair(), "", line},
      {"suspend false", ownedPair({{"suspend", false}}), "", line},
      {"suspended", ownedPair({{"suspend", true}}), "", "CronJob is suspended"},
      {"suspended with white space", ownedPair({{"suspend", " true\n"}}), "",
       "CronJob is suspended"},
      {"nothing there", json::object(), "", "secret is missing from the selected cluster"},
      {"Secret deleted by hand", onlyCronJob, "", "secret is missing from the selected cluster"},
      {"CronJob deleted by hand", onlySecret, "", "cronjob is missing from the selected cluster"},
      {"suspension query fails", ownedPair(),
       "get cronjob tockwell-nightly -o=jsonpath={.spec.suspend}",
       "could not inspect CronJob suspension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setObjects(c.objects);
    fake_.failOn(c.failure);
    std::ostringstream out;
    const Status status = kubernetesJobStatus(fake_.world(), out, job_);
    // The expected text is either the printed line or the error, and a failed status must leave
    // the output empty.
    EXPECT_EQ(status.ok() ? out.str() : status.error().text, c.expected);
    if (!status.ok()) {
      EXPECT_EQ(out.str(), "");
    }
  }
}

TEST_F(KubectlOperations, ApplyFailureIsReportedWithoutTheToolOutput) {
  // The fake fails with the URL in its output, as a tool that echoes its input might. Comparing
  // the whole error shows that none of that output gets through.
  fake_.failOn("apply => error: " + kPingURL);
  EXPECT_EQ(
      errorOf(setKubernetesJob(fake_.world(), kPingURL, job_)),
      "kubectl could not apply the Secret and CronJob; inspect the selected cluster and retry");
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kApply}));
}

TEST_F(KubectlOperations, RemoveStopsAtTheFirstFailedDelete) {
  fake_.setObjects(ownedPair());
  fake_.failOn("delete cronjob");
  EXPECT_EQ(errorOf(removeKubernetesJob(fake_.world(), job_)), "could not delete managed CronJob");
  // The Secret's delete is not attempted after the failure, so the CronJob that remains still has
  // its Secret.
  EXPECT_EQ(fake_.calls(), (Calls{kProbeSecret, kProbeCronJob, kDeleteCronJob}));
  EXPECT_EQ(fake_.objects(), ownedPair());

  // This replaces the earlier failure line, so the CronJob's delete now works and the Secret's
  // fails. The removal ends half done with the Secret left, and can be repeated because a missing
  // CronJob does not stop it.
  fake_.failOn("delete secret");
  EXPECT_EQ(errorOf(removeKubernetesJob(fake_.world(), job_)), "could not delete managed Secret");
  EXPECT_FALSE(fake_.objects().contains("cronjob/tockwell-nightly"));
  EXPECT_TRUE(fake_.objects().contains("secret/tockwell-nightly-heartbeat"));
}

}  // namespace
}  // namespace tockwell::kubernetes
