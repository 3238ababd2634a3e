#include "jobs/kubernetes/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "jobs/kubernetes/nightly_job.h"
#include "support/temp_dir.h"
#include "system/process.h"
#include "text/base64.h"

namespace tockwell::kubernetes {
namespace {

const std::string kPingURL = "https://hc.example.com/ping/0f6b1c2e-8d4a-4f5e-9b7a-3c2d1e0f9a8b";
const std::string kTestData = TOCKWELL_SOURCE_DIR "/tests/jobs/kubernetes/testdata/";

// The shared nightly job with a command that needs quoting and a zone other than UTC.
jobs::installedJob nightlyJob() {
  jobs::installedJob job = testing::nightlyJob();
  job.Command = {"/app/my-job", "--full", "-v", "a&b <c>"};
  job.Timezone = "Europe/Berlin";
  return job;
}

struct ManifestCase {
  const char* fixture;
  const char* podSecurity;
  std::int64_t runAsUser;
  const char* pullSecret;
};

// restricted without a user id renders 65532 for the job container, with 1000 renders 1000;
// baseline has no security context on the pod or the job container; imagePullSecrets appears only
// with a pull Secret. The init container is the same in all four.
const ManifestCase kCases[] = {
    {"restricted.json", "restricted", 0, ""},
    {"restricted-user-1000-pull-secret.json", "restricted", 1000, "regcred"},
    {"baseline.json", "baseline", 0, ""},
    {"baseline-pull-secret.json", "baseline", 0, "regcred"},
};

jobs::installedJob jobFor(const ManifestCase& c) {
  jobs::installedJob job = nightlyJob();
  job.PodSecurity = c.podSecurity;
  job.RunAsUser = c.runAsUser;
  job.PullSecret = c.pullSecret;
  return job;
}

std::string render(const jobs::installedJob& job) {
  Result<std::string> document = kubernetesDocument(kPingURL, job);
  EXPECT_TRUE(document.ok());
  return document.ok() ? document.value() : std::string{};
}

void expectKeysSorted(const nlohmann::ordered_json& value, const std::string& path) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      EXPECT_TRUE(first || previous < key) << path << ": " << previous << " before " << key;
      previous = key;
      first = false;
      std::string child = path;
      child.append(".").append(key);
      expectKeysSorted(member, child);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      expectKeysSorted(value[i], path + "[" + std::to_string(i) + "]");
    }
  }
}

TEST(KubernetesManifest, NamesDeriveFromTheJobName) {
  const kubernetesObjectNames names = kubernetesNames("nightly");
  EXPECT_EQ(names.CronJob, "tockwell-nightly");
  EXPECT_EQ(names.Secret, "tockwell-nightly-heartbeat");
}

TEST(KubernetesManifest, RendersTheExactDocument) {
  for (const ManifestCase& c : kCases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(render(jobFor(c)), testing::readFile(kTestData + c.fixture));
  }
}

TEST(KubernetesManifest, DocumentShape) {
  for (const ManifestCase& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string bytes = render(jobFor(c));
    const auto document = nlohmann::ordered_json::parse(bytes);
    expectKeysSorted(document, "");
    EXPECT_EQ(document["items"][0]["data"]["url"], base64Encode(kPingURL));
    // The URL travels only base64-encoded; the shell command carries its "&&" escaped.
    EXPECT_EQ(bytes.find(kPingURL), std::string::npos);
    EXPECT_NE(bytes.find("/client/tockwell \\u0026\\u0026 chmod"), std::string::npos);
    EXPECT_EQ(bytes.back(), '}');
  }
}

TEST(KubernetesManifest, UnknownPodSecurityLevelIsRestricted) {
  jobs::installedJob job = nightlyJob();
  job.PodSecurity = "";
  EXPECT_EQ(render(job), testing::readFile(kTestData + "restricted.json"));
  job.PodSecurity = "Baseline";
  EXPECT_EQ(render(job), testing::readFile(kTestData + "restricted.json"));
}

TEST(KubernetesManifest, LargeUserIdStaysExact) {
  jobs::installedJob job = nightlyJob();
  job.RunAsUser = 9007199254740993;  // 2^53 + 1: not representable as a double
  EXPECT_NE(render(job).find("\"runAsUser\":9007199254740993,"), std::string::npos);
}

TEST(KubernetesManifest, Base64) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00?"s, "//4APw=="},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64Encode(plain), encoded);
}

// Every key must survive decoding into the cluster's own object models: a misspelt or misplaced
// key would be dropped silently by the API server too.
TEST(KubernetesManifest, SurvivesTheClusterObjectModels) {
  const std::string script = TOCKWELL_SOURCE_DIR "/tests/jobs/kubernetes/model_round_trip.py";
  for (const ManifestCase& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const ToolOutput check =
        runTool(ToolCall{"/usr/bin/python3", {script}, render(jobFor(c))}, processEnvironment());
    EXPECT_TRUE(check.status.ok()) << check.output;
  }
}

}  // namespace
}  // namespace tockwell::kubernetes
