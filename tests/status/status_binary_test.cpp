// The built program end to end: what only a separate process shows (exit statuses, both output
// streams, the real request deadline), and that the API token never shows up in either stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_status_api.h"
#include "support/running_binary.h"
#include "support/temp_dir.h"

namespace tockwell::status {
namespace {

using testing::FakeStatusAPI;

using Outcome = tockwell::testing::ProcessResult;
using tockwell::testing::runBinary;

// Long and distinctive, so that finding it in any output can only mean that the token itself
// leaked.
constexpr const char* kToken = "tw-secret-0123456789abcdef";
constexpr const char* kPage = "11111111-1111-4111-8111-111111111111";

// Runs commands that end in different ways, since error paths are where a request or a reply might
// get printed: two successes, a name that is not found, a redirected pause and a malformed resume
// reply. Each is run with the token from the variable and again from a file.
TEST(StatusBinary, NeverShowsTheToken) {
  FakeStatusAPI service;
  service.on("GET", "/v1/tenant/status-pages/",
             {200, std::string(R"({"pages": [{"id": ")") + kPage + R"(", "title": "Main"}]})"});
  service.on("GET", std::string("/v1/tenant/status-pages/") + kPage + "/describe",
             {200, std::string(R"({"page": {"id": ")") + kPage + R"(", "title": "Main"}})"});
  // The redirect counts as a failure, which is why the pause case expects exit status 1.
  service.on("POST", std::string("/v1/tenant/status-pages/") + kPage + "/pause",
             {302, "", {}, "/elsewhere"});
  // "page" should be an object, so this reply arrives with status 200 and still fails when it is
  // parsed.
  service.on("POST", std::string("/v1/tenant/status-pages/") + kPage + "/resume",
             {200, "{\"page\": 1}"});
  testing::TempDir dir;
  // The line end is trimmed on reading, so both environments send the same Authorization header.
  const std::string tokenFile = dir.write("token", std::string(kToken) + "\n", 0600);

  const std::vector<std::vector<std::string>> envs = {
      {"TOCKWELL_API_URL=" + service.origin(), std::string("TOCKWELL_API_TOKEN=") + kToken},
      {"TOCKWELL_API_URL=" + service.origin(), "TOCKWELL_API_TOKEN_FILE=" + tokenFile},
  };
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"status", "list", "--json"}, 0},      {{"status", "describe", "Main"}, 0},
      {{"status", "describe", "Missing"}, 1}, {{"status", "pause", "Main"}, 1},
      {{"status", "resume", "Main"}, 1},
  };
  for (const auto& env : envs) {
    for (const auto& c : cases) {
      const Outcome outcome = runBinary(c.args, env);
      EXPECT_EQ(outcome.status, c.status) << c.args[1] << ": " << outcome.err;
      EXPECT_EQ(outcome.out.find(kToken), std::string::npos) << c.args[1];
      EXPECT_EQ(outcome.err.find(kToken), std::string::npos) << c.args[1];
    }
  }
  // The token was sent, and only in the Authorization header.
  for (const auto& seen : service.requests()) {
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(seen.target.find(kToken), std::string::npos);
    EXPECT_EQ(seen.body.find(kToken), std::string::npos);
  }
  // Neither stream shows a token that is refused, and no option takes one.
  const Outcome refused = runBinary(
      {"status", "list"},
      {"TOCKWELL_API_URL=" + service.origin(), std::string("TOCKWELL_API_TOKEN=") + kToken + "\n"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "tockwell: a valid tenant API token is required\n");
  // "--token" is no known option, so it is rejected like a stray word, and the fixed message does
  // not repeat what was typed.
  const Outcome option = runBinary({"status", "list", "--token", kToken}, envs[0]);
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err, "tockwell: expected one page or component; quote names with spaces\n");
}

TEST(StatusBinary, GivesUpOnASilentServiceAfterFiveSeconds) {
  FakeStatusAPI service;
  // The reply comes after 9 s, beyond the upper bound of 8 s below, so a program that waited for
  // it would fail the test.
  service.on("GET", "/v1/tenant/status-pages/", {200, R"({"pages": []})", std::chrono::seconds(9)});
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = runBinary(
      {"status", "list"}, {"TOCKWELL_API_URL=" + service.origin(), "TOCKWELL_API_TOKEN=t"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "tockwell: status API request failed\n");
  // Slightly under 5 s to allow for timer differences; the upper bound leaves room for starting
  // and ending the process.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
}

// Compares the two outputs with each other, so the help text can change freely after its first
// words.
TEST(StatusBinary, HelpThroughTheDispatcherIsTheStatusHelp) {
  const Outcome direct = runBinary({"status", "--help"}, {});
  const Outcome viaHelp = runBinary({"help", "status"}, {});
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(viaHelp.status, 0);
  EXPECT_EQ(direct.out, viaHelp.out);
  EXPECT_TRUE(direct.out.starts_with("Manage status pages"));
}

}  // namespace
}  // namespace tockwell::status
