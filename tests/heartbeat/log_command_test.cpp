/*
 * Drives logCommand in-process with string streams for its output, a fake client that records what
 * is sent and a fake world that supplies the environment. The tests that run the command go
 * through logWith and compare the exit status, both streams and client.sent. Status 0 means help
 * or a recorded message, 1 a message the service did not answer with 200, and 2 a refused command
 * line, message or configuration, in which case nothing is sent.
 */
#include "heartbeat/log_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "heartbeat/fake_client.h"
#include "support/fake_world.h"
#include "support/outcome.h"

namespace tockwell::heartbeat {
namespace {

using testing::FakeAnswer;
using testing::FakeClient;

constexpr const char* kURL = "TOCKWELL_HEARTBEAT_URL=https://h.example/api/v1/ping/K/S";
constexpr const char* kRunID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kInvalid =
    "tockwell: invalid event message; use nonempty text, a JSON string or object, at most 4096 "
    "bytes\n";

using tockwell::testing::Outcome;

// The caller owns the client, so it can set answers beforehand and read the requests afterwards,
// while the world is new for each call. An explicitly empty env stays empty and leaves the command
// without a ping URL; leaving the argument out gives kURL.
Outcome logWith(FakeClient& client, const std::vector<std::string>& args, EnvList env = {kURL}) {
  std::ostringstream out;
  std::ostringstream err;
  tockwell::testing::FakeWorld world(std::move(env));
  const int status = logCommand(args, world, client, out, err);
  return {status, out.str(), err.str()};
}

TEST(LogCommand, HelpTextIsSixLinesOfUsageAndFacts) {
  const std::string help(logHelpText());
  EXPECT_TRUE(help.starts_with("Usage: tockwell log --run-id UUID --text TEXT | --json JSON\n\n"));
  // The usage line and the blank line after it already take two of the six newlines.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 6);
  for (const char* fact : {"TOCKWELL_HEARTBEAT_URL", "TOCKWELL_HEARTBEAT_CONFIG", "run details",
                           "4096 bytes", "20", "string or a nonempty object"}) {
    EXPECT_NE(help.find(fact), std::string::npos) << fact;
  }
}

TEST(LogCommand, AcceptsExactlyTheTwoShapes) {
  const std::string help(logHelpText());
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--help"}, 0, help, ""},
      {{}, 2, "", help},
      {{"HELP"}, 2, "", help},
      {{"--run-id", kRunID, "--text"}, 2, "", help},
      {{"--run-id", kRunID, "--text", "hi", "--help"}, 2, "", help},
      {{"--text", "hi", "--run-id", kRunID}, 2, "", help},
      {{"--run-id=" + std::string(kRunID), "--text=hi"}, 2, "", help},
      {{"--run-id", kRunID, "--message", "hi"}, 2, "", help},
      {{"--run-id", kRunID, "--text", "hi", "--json", "{}"}, 2, "", help},
      {{"--run-id", kRunID, "--text", "hi"}, 0, "Event message recorded.\n", ""},
  };
  for (const auto& c : cases) {
    FakeClient client;
    const Outcome outcome = logWith(client, c.args);
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(outcome.status, c.status) << label;
    EXPECT_EQ(outcome.out, c.out) << label;
    EXPECT_EQ(outcome.err, c.err) << label;
    // Help also ends with 0, so the status alone does not tell whether a request is due: only the
    // complete four-word command sends one.
    EXPECT_EQ(client.sent.size(), c.status == 0 && c.args.size() == 4 ? 1u : 0u) << label;
  }
}

TEST(LogCommand, SendsTheRunIDInCanonicalForm) {
  // Upper case, braces, a URN prefix and missing hyphens are accepted, and each form must go out
  // as the lower-case, hyphenated kRunID.
  for (const std::string form :
       {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950e"}) {
    FakeClient client;
    const Outcome outcome = logWith(client, {"--run-id", form, "--json", R"({"b": 1, "a": 2})"});
    EXPECT_EQ(outcome.status, 0) << form;
    ASSERT_EQ(client.sent.size(), 1u) << form;
    EXPECT_TRUE(client.line(0).starts_with("POST /api/v1/ping/K/S/log?nid=")) << client.line(0);
    EXPECT_TRUE(client.line(0).ends_with(std::string("&rid=") + kRunID)) << client.line(0);
    EXPECT_EQ(client.header(0, "Content-Type"), "application/json");
    EXPECT_EQ(client.sent[0].request.body, R"({"b": 1, "a": 2})");  // as typed
  }
}

TEST(LogCommand, ChecksRunIDThenMessageThenConfiguration) {
  const std::string badID = "tockwell: run ID must be a UUID\n";
  // Rows with several faults show the order by the one that is reported: the first has a bad ID,
  // an empty message and no URL, and gets the ID error. The rows expecting kInvalid have no URL
  // either, so the message is checked before the configuration. The 4097 bytes of x are one more
  // than the limit.
  const struct {
    std::string runID, option, message;
    EnvList env;
    std::string err;
  } cases[] = {
      {"not-a-uuid", "--text", "", {}, badID},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "--text", "hi", {kURL}, badID},
      {kRunID, "--text", "", {}, kInvalid},
      {kRunID, "--text", " \t\n", {}, kInvalid},
      {kRunID, "--json", "42", {}, kInvalid},
      {kRunID, "--json", "[1]", {}, kInvalid},
      {kRunID, "--json", "{}", {}, kInvalid},
      {kRunID, "--text", std::string(4097, 'x'), {}, kInvalid},
      {kRunID,
       "--text",
       "hi",
       {},
       "tockwell: heartbeat configuration is invalid: expected a ping URL without query or "
       "fragment\n"},
      {kRunID,
       "--text",
       "hi",
       {kURL, "TOCKWELL_HEARTBEAT_CONFIG=/etc/url"},
       "tockwell: heartbeat configuration is invalid: choose one URL source\n"},
  };
  for (const auto& c : cases) {
    FakeClient client;
    const Outcome outcome = logWith(client, {"--run-id", c.runID, c.option, c.message}, c.env);
    // The cut keeps the 4097-byte message from filling the failure output.
    EXPECT_EQ(outcome.status, 2) << c.runID << " " << c.message.substr(0, 20);
    EXPECT_EQ(outcome.err, c.err) << c.runID << " " << c.message.substr(0, 20);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(client.sent.empty());
  }
}

TEST(LogCommand, ReportsAnyAnswerButTwoHundredAsAFailedCheckIn) {
  // 201 and 204 count as success in HTTP, yet the command takes a message as recorded on 200
  // alone. The last entry stands for no answer at all.
  for (const FakeAnswer& answer :
       {FakeAnswer{201, ""}, FakeAnswer{204, ""}, FakeAnswer{302, ""}, FakeAnswer{429, ""},
        testing::transportFailure("deadline exceeded")}) {
    FakeClient client;
    client.fallback = answer;
    const Outcome outcome = logWith(client, {"--run-id", kRunID, "--text", "hi"});
    EXPECT_EQ(outcome.status, 1) << answer.status;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tockwell: event message check-in failed\n");
  }
}

}  // namespace
}  // namespace tockwell::heartbeat
