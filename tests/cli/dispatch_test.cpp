/*
 * Runs the command-line dispatcher inside the test process and compares its exit status and both
 * output streams with exact expectations. The tests go through dispatch(), which calls run() with
 * a fake world, a client that fails the test when used, and captured streams. Those are built anew
 * for each call, so no case sees what an earlier one left behind. The later tests skip the
 * dispatcher and pin the size, ending, wording and column layout of the help texts themselves.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/help_text.h"
#include "heartbeat/log_command.h"
#include "jobs/job_command.h"
#include "status/status_command.h"
#include "support/captured_streams.h"
#include "support/fake_world.h"
#include "support/outcome.h"

namespace tockwell::cli {
namespace {

// A client that must never be used: help, version and usage errors send nothing.
class NoNetwork final : public http::Client {
 public:
  // ADD_FAILURE marks the test as failed without ending it, and the returned error gives the
  // caller an ordinary failed result, so the status and output checks still run and report.
  Result<http::Response> send(const http::Request&) override {
    ADD_FAILURE() << "the dispatcher sent a request";
    return Error{"no network"};
  }
};

using tockwell::testing::Outcome;

// Uses EXPECT and not ASSERT because the ASSERT macros return without a value, which does not
// compile in a function that returns an Outcome.
Outcome dispatch(const std::vector<std::string>& args) {
  NoNetwork client;
  tockwell::testing::FakeWorld world;
  tockwell::testing::CapturedStreams streams;
  const int status = run(args, world, client, streams.streams());
  // These two checks apply to every argument list passed through here, so a case that is meant to
  // call a tool or start a process cannot use this helper.
  EXPECT_TRUE(world.toolCalls().empty());
  EXPECT_TRUE(world.started.empty());
  return {status, streams.out(), streams.err()};
}

const std::string kUsage(kShortRunUsage);

// One row of the table. Both texts are compared whole, so an empty string means that the stream
// must stay silent.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Accepted requests give status 0 and write only to standard output; refused ones give 2 and write
// only to standard error. Words are case-sensitive, and surplus words are refused: "help run"
// prints the run help, "help run x" the usage.
TEST(Dispatch, HelpVersionAndUsageRules) {
  const std::string general(generalHelp());
  const std::string runText(runHelp());
  const std::vector<Case> cases = {
      {{}, 0, general, ""},
      {{"help"}, 0, general, ""},
      {{"-h"}, 0, general, ""},
      {{"--help"}, 0, general, ""},
      {{"run", "--help"}, 0, runText, ""},
      {{"run", "-h"}, 0, runText, ""},
      {{"run", "help"}, 0, runText, ""},
      {{"help", "run"}, 0, runText, ""},
      {{"help", "log"}, 0, std::string(heartbeat::logHelpText()), ""},
      {{"help", "job"}, 0, std::string(jobs::jobHelpText()), ""},
      {{"help", "status"}, 0, std::string(status::statusHelpText()), ""},
      // Everything nothing else accepts ends in the short run usage.
      {{"run"}, 2, "", kUsage},
      {{"run", "--"}, 2, "", kUsage},
      {{"run", "true"}, 2, "", kUsage},
      {{"version", "extra"}, 2, "", kUsage},
      {{"-v"}, 2, "", kUsage},
      {{"help", "other"}, 2, "", kUsage},
      {{"help", "run", "x"}, 2, "", kUsage},
      {{"help", "help"}, 2, "", kUsage},
      {{"Run", "--", "true"}, 2, "", kUsage},
      {{"VERSION"}, 2, "", kUsage},
      {{"Log"}, 2, "", kUsage},
      {{"unknown"}, 2, "", kUsage},
      {{""}, 2, "", kUsage},
  };
  for (const Case& c : cases) {
    const Outcome got = dispatch(c.args);
    std::string label;
    // Brackets keep word boundaries visible in a failure: {"help", "run"} prints as [help][run],
    // and {""} as [] where the empty list prints nothing.
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(got.out, c.out) << label;
    EXPECT_EQ(got.err, c.err) << label;
  }
}

TEST(Dispatch, VersionLineCarriesTheCommit) {
  for (const std::string word : {"version", "--version"}) {
    const Outcome got = dispatch({word});
    EXPECT_EQ(got.status, 0);
    // regex_match must cover the whole output, so text before or after the line fails. The version
    // is written out here and has to change together with the client's.
    EXPECT_TRUE(
        std::regex_match(got.out, std::regex("tockwell 1\\.3\\.1 \\(commit [0-9a-f]{40}\\)\n")))
        << got.out;
    EXPECT_EQ(got.err, "");
  }
}

TEST(Dispatch, CommandWordAloneReachesItsCommand) {
  // The log command answers an empty argument list with its help on standard error.
  const Outcome log = dispatch({"log"});
  EXPECT_EQ(log.status, 2);
  EXPECT_EQ(log.err, heartbeat::logHelpText());
  // The job command answers an empty argument list with its help on standard output.
  const Outcome job = dispatch({"job"});
  EXPECT_EQ(job.status, 0);
  EXPECT_EQ(job.out, jobs::jobHelpText());
}

TEST(Dispatch, GeneralHelpEndsWithTheRunHelp) {
  const std::string general(generalHelp());
  const std::string runText(runHelp());
  // The documented sizes of the two texts, in bytes.
  EXPECT_EQ(general.size(), 3143u);
  EXPECT_EQ(runText.size(), 2130u);
  // With the sizes above, the tail starts at byte 3143 - 2130 = 1013. A general text shorter than
  // the run text would wrap the unsigned subtraction and make substr throw.
  EXPECT_EQ(general.substr(general.size() - runText.size()), runText);
  // The searched line is 26 bytes long with its newline, so finding it at size - 26 proves that it
  // comes last.
  EXPECT_EQ(general.rfind("Help: tockwell run --help\n"), general.size() - 26);
  EXPECT_EQ(
      general.find("TockWell client \u2014 monitor scheduled commands with heartbeat check-ins.\n"),
      0u);
  EXPECT_EQ(runText.find("Run a scheduled command with TockWell heartbeat monitoring.\n"), 0u);
}

// Each item may occur anywhere, so order is not checked. Adjacent literals without a comma join
// into one item, which ties neighbouring lines together; a comma lost between two items would
// merge them too.
TEST(Dispatch, RunHelpKeepsEveryListedItem) {
  const std::string runText(runHelp());
  for (const char* item :
       {"Configuration (choose exactly one URL source):\n",
        "  TOCKWELL_HEARTBEAT_CONFIG    Path to a private regular file containing the\n"
        "                               monitor ping URL (0600 permissions on Unix).\n",
        "  TOCKWELL_HEARTBEAT_URL       Ping URL supplied securely by your scheduler.\n",
        "  TOCKWELL_HEARTBEAT_PROTOCOL  native (default) or cronitor; --protocol overrides it.\n",
        "Configuration > Heartbeats",
        "secret",
        "Examples (Unix shell):\n",
        "  TOCKWELL_HEARTBEAT_CONFIG=/etc/tockwell/heartbeat-url \\\n"
        "    tockwell run --protocol=cronitor -- /usr/local/bin/my-job\n",
        "\"--\"",
        "--help included",
        "sh -c 'your command'",
        "Cronitor-style states",
        "Behavior:\n",
        "success (exit 0)",
        "failure (non-zero exit)",
        "16 KiB",
        "neither a live nor a complete log",
        "standard error alone",
        "Standard input",
        "should not print secrets",
        "--message=TEXT and --json=JSON",
        "4096 bytes",
        "20 per run",
        "non-empty object",
        "captured output",
        "tockwell log --run-id UUID",
        "environment",
        "even if a check-in fails",
        "Exit status:\n",
        "exit code is preserved",
        "return 2",
        "returns 127"}) {
    EXPECT_NE(runText.find(item), std::string::npos) << item;
  }
}

// After two spaces, the name is padded to ten characters: "log" takes seven spaces and "version"
// three.
TEST(Dispatch, GeneralHelpListsTheCommandsInATenCharacterField) {
  const std::string general(generalHelp());
  for (const char* row : {"  log       Append a text or JSON event message to an existing run.\n",
                          "  run       Report start and completion around a command.\n",
                          "  job       Install, update, list, or remove a scheduled job.\n",
                          "  version   Show the client version and source commit (--version also "
                          "works).\n",
                          "  help      Show help (-h and --help also work).\n"}) {
    EXPECT_NE(general.find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace tockwell::cli
