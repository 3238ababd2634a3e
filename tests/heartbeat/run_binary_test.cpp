// The built executable against a loopback ping service: what only a whole process shows (the wire,
// exit statuses, inherited streams, signals, the real retry timeline).
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <regex>

#include "heartbeat/ping_service.h"
#include "sanitizers/sanitized.h"
#include "support/running_binary.h"
#include "support/temp_dir.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::PingService;
using testing::Recorded;
using testing::Reply;
using tockwell::testing::Finished;
using tockwell::testing::LaunchOptions;
using tockwell::testing::runBinary;
using tockwell::testing::RunningBinary;

// Matches a version 4 UUID in lower case: the third group begins with 4 and the fourth with 8, 9,
// a or b.
const std::string kUUID = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// The service and the directory are new for each test. Tests that check requests row by row make a
// service of their own per row, so that request indexes and the last line belong to that row
// alone.
class RunBinary : public ::testing::Test {
 protected:
  std::vector<std::string> env(const std::string& path = "/v1/ping/key-k/slug-s") const {
    return {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + service.url(path)};
  }
  std::vector<std::string> run(std::vector<std::string> words) const {
    words.insert(words.begin(), "run");
    return words;
  }

  PingService service;
  tockwell::testing::TempDir dir;
};

TEST_F(RunBinary, SpeaksBothProtocolsOnEveryPathForm) {
  const struct {
    std::string protocol, path;
    std::vector<std::string> expected;  // patterns, LOCAL standing for the local run ID
  } cases[] = {
      {"native",
       "/v1/ping/key-k/slug-s",
       {"GET /v1/ping/key-k/slug-s/start\\?rid=(LOCAL)",
        "POST /v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /v1/ping/key-k/slug-s/0\\?rid=LOCAL"}},
      {"native",
       "/api/v1/ping/tenants/t-1/key-k/slug-s/",
       {"GET /api/v1/ping/tenants/t-1/key-k/slug-s/start\\?rid=(LOCAL)",
        "POST /api/v1/ping/tenants/t-1/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /api/v1/ping/tenants/t-1/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /api/v1/ping/tenants/t-1/key-k/slug-s/0\\?rid=LOCAL"}},
      {"cronitor",
       "/v1/ping/key-k/slug-s",
       {"GET /v1/ping/key-k/slug-s\\?series=(LOCAL)&state=run",
        "POST /v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /v1/ping/key-k/slug-s\\?series=LOCAL&state=complete&status_code=0"}},
      {"cronitor",
       "/api/v1/ping/key-k/slug-s/",
       {"GET /api/v1/ping/key-k/slug-s/\\?series=(LOCAL)&state=run",
        "POST /api/v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /api/v1/ping/key-k/slug-s/log\\?nid=UUID&rid=service-run-1",
        "POST /api/v1/ping/key-k/slug-s/\\?series=LOCAL&state=complete&status_code=0"}},
  };
  for (const auto& c : cases) {
    PingService fresh;
    const Finished done = runBinary(
        {"run", "--protocol=" + c.protocol, "--message=hello", "--", "sh", "-c", "echo out"},
        {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + fresh.url(c.path)});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, "out\n");
    EXPECT_EQ(done.err, "");
    const std::vector<Recorded> sent = fresh.requests();
    ASSERT_EQ(sent.size(), c.expected.size()) << c.protocol << " " << c.path;
    std::string local;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // The order of the replacements matters. The bracketed (LOCAL) in the start's pattern
      // becomes a capturing group first; a bare LOCAL then becomes the ID that group caught. With
      // the order reversed, local would still be empty at the first request and (LOCAL) would turn
      // into (), which matches no ID. So rid=LOCAL in the completion demands exactly the ID the
      // start carried.
      std::string pattern = std::regex_replace(c.expected[i], std::regex("UUID"), kUUID);
      pattern = std::regex_replace(pattern, std::regex("\\(LOCAL\\)"), "(" + kUUID + ")");
      pattern = std::regex_replace(pattern, std::regex("LOCAL"), local);
      const std::string line = sent[i].line();
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, std::regex(pattern))) << line;
      if (i == 0 && match.size() > 1) local = match[1];
    }
    EXPECT_EQ(sent[0].contentType, "");
    EXPECT_EQ(sent[1].contentType, "text/plain");
    EXPECT_EQ(sent[1].body, "hello");
    // Request 2 is the execution note, which the wrapper adds after the messages given on the
    // command line.
    EXPECT_EQ(sent[2].contentType, "application/json");
    EXPECT_EQ(sent[3].contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(sent[3].body, "out\n");
  }
}

TEST_F(RunBinary, RetriesTheCompletionAfterOneAndThreeSeconds) {
  // The start and the execution note use up the first two replies, so both 503s fall on the
  // completion and its third attempt gets the 200.
  service.answerInTurn({{200, R"({"run_id":"r"})"}, {200, ""}, {503, ""}, {503, ""}, {200, ""}});
  const Finished done = runBinary(run({"--", "sh", "-c", "exit 3"}), env());
  EXPECT_EQ(done.status, 3);
  EXPECT_EQ(done.err, "");
  const std::vector<Recorded> sent = service.requests();
  ASSERT_EQ(sent.size(), 5u);
  // gap(i) is the time from request i - 1 to request i. The attempts are requests 2, 3 and 4, so
  // gap(3) is the first wait and gap(4) the second; each upper bound leaves 800 ms for delays.
  const auto gap = [&](std::size_t i) { return sent[i].at - sent[i - 1].at; };
  EXPECT_GE(gap(3), 1s);
  EXPECT_LT(gap(3), 1800ms);
  EXPECT_GE(gap(4), 3s);
  EXPECT_LT(gap(4), 3800ms);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(sent[i].line(), sent[2].line());
}

TEST_F(RunBinary, EndsWithTheCommandsOwnStatus) {
  // A command killed by a signal counts as 1, not as the 130 a shell would give for INT, and one
  // that cannot be found counts as 127.
  const struct {
    std::vector<std::string> words;
    int status;
    std::string state;
  } cases[] = {
      {{"true"}, 0, "0"},
      {{"sh", "-c", "exit 3"}, 3, "3"},
      {{"sh", "-c", "kill -INT $$"}, 1, "1"},
      {{"no-such-command-xyz"}, 127, "127"},
  };
  for (const auto& c : cases) {
    PingService fresh;
    std::vector<std::string> args = {"run", "--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const Finished done =
        runBinary(args, {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + fresh.url()});
    EXPECT_EQ(done.status, c.status) << c.words[0];
    const std::vector<std::string> lines = fresh.lines();
    ASSERT_FALSE(lines.empty());
    // The completion is a POST when it has a body and a GET otherwise: the silent commands send
    // nothing, while the missing one sends its error text.
    EXPECT_TRUE(lines.back().starts_with("POST /v1/ping/key-k/slug-s/" + c.state + "?rid=") ||
                lines.back().starts_with("GET /v1/ping/key-k/slug-s/" + c.state + "?rid="))
        << lines.back();
  }
}

TEST_F(RunBinary, PassesStandardInputAndBothOutputStreamsThrough) {
  LaunchOptions options;
  options.input = "line one\nline two\n";
  const Finished done =
      runBinary(run({"--", "sh", "-c", "cat; echo to-err >&2; echo more"}), env(), options);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "line one\nline two\nmore\n");
  EXPECT_EQ(done.err, "to-err\n");
  // The two streams interleave in the tail as their copiers get to it; each stays in order.
  std::string tail = service.requests().back().body;
  const std::size_t err = tail.find("to-err\n");
  ASSERT_NE(err, std::string::npos) << tail;
  // Seven is the length of to-err with its newline. Once it is cut out, wherever it landed, the
  // rest must be the standard output in its own order.
  EXPECT_EQ(tail.erase(err, 7), "line one\nline two\nmore\n");
}

TEST_F(RunBinary, PassesOutputOnAsSoonAsItIsWritten) {
  // The command waits until this file exists, so output seen before then was passed on while the
  // command still ran and, for the first text, without a newline.
  const std::string gate = dir / "gate";
  RunningBinary running(run({"--", "sh", "-c",
                             "printf 'no newline yet'; echo partial >&2; while [ ! -e '" + gate +
                                 "' ]; do sleep 0.01; done; echo ' done'"}),
                        env());
  // A failure here does not end the test, so the gate is still opened and the command can finish.
  EXPECT_TRUE(running.waitForOutput("no newline yet"));
  std::ofstream(gate).put('x');
  const Finished done = running.finish();
  EXPECT_EQ(done.out, "no newline yet done\n");
  EXPECT_EQ(done.err, "partial\n");
}

TEST_F(RunBinary, ForwardsTheFirstSignalAndAbsorbsTheRest) {
  const std::string gate = dir / "gate";
  RunningBinary running(run({"--", "sh", "-c",
                             "trap 'echo got-INT' INT; trap 'echo got-TERM' TERM; echo ready; "
                             "while [ ! -e '" +
                                 gate + "' ]; do sleep 0.01; done; exit 5"}),
                        env());
  ASSERT_TRUE(running.waitForOutput("ready"));
  running.signal(SIGINT);
  // Signals of one kind do not queue: a second INT sent while the first is still pending would
  // merge with it and prove nothing.
  ASSERT_TRUE(running.waitForOutput("got-INT"));
  // A repeat and a different signal; either one, if forwarded, would print another line through
  // its trap.
  running.signal(SIGINT);
  running.signal(SIGTERM);
  std::this_thread::sleep_for(200ms);  // room for a wrongly forwarded signal to show
  std::ofstream(gate).put('x');
  const Finished done = running.finish();
  EXPECT_EQ(done.status, 5);
  EXPECT_EQ(done.out, "ready\ngot-INT\n");
  EXPECT_EQ(done.err, "");
  EXPECT_TRUE(service.lines().back().starts_with("POST /v1/ping/key-k/slug-s/5?rid="));
}

TEST_F(RunBinary, ReportsACommandEndedByTheForwardedSignalAsOne) {
  // exec puts sleep in the shell's place, so the forwarded signal ends the command itself. The 10
  // s limit below is shorter than the sleep, so a command that was not signalled fails the test.
  RunningBinary running(run({"--", "sh", "-c", "echo ready; exec sleep 20"}), env());
  ASSERT_TRUE(running.waitForOutput("ready"));
  running.signal(SIGTERM);
  const Finished done = running.finish(10s);
  EXPECT_EQ(done.status, 1);
  EXPECT_TRUE(service.lines().back().starts_with("POST /v1/ping/key-k/slug-s/1?rid="));
}

// The signals the wrapper was started with ignored stay ignored and its mask stays its mask (nohup,
// a shell's background job); whatever the wrapper changes for itself does not reach the command.
TEST_F(RunBinary, StartsTheCommandWithTheSignalsItWasGivenAndOnlyTheStandardStreams) {
  LaunchOptions options;
  options.blockedSignals = {SIGUSR1, SIGINT};
  options.ignoredSignals = {SIGINT, SIGQUIT, SIGPIPE};
  // The command reads its own state: the wrapper's child itself, with no shell in between.
  Finished done =
      runBinary(run({"--", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}), env(), options);
  EXPECT_EQ(done.status, 0);
  std::string out = done.out;
  // The C library starts the wrapper here with its two internal signals (32, 33) ignored, and the
  // wrapper must reset them too. Under qemu-user those host signals are the emulator's own: no
  // guest can reach them, so a command started there may keep them ignored whatever the wrapper
  // does, and only there they are left out of the comparison.
  if (tockwell::testing::emulated()) {
    const std::size_t at = out.find("SigIgn:\t");
    if (at != std::string::npos && out.size() >= at + 8 + 16) {
      const unsigned long long ignored = std::stoull(out.substr(at + 8, 16), nullptr, 16);
      char kept[17];
      // Signal n has bit n - 1, so 3 shifted by 31 covers bits 31 and 32, which are signals 32 and
      // 33.
      std::snprintf(kept, sizeof kept, "%016llx", ignored & ~(3ULL << 31));
      out.replace(at + 8, 16, kept);
    }
  }
  // Blocked are INT (2) as 0x2 and USR1 (10) as 0x200, together 0x202. Ignored are INT as 0x2,
  // QUIT (3) as 0x4 and PIPE (13) as 0x1000, together 0x1006.
  EXPECT_EQ(out, "SigBlk:\t0000000000000202\nSigIgn:\t0000000000001006\n");
  done = runBinary(run({"--", "ls", "/proc/self/fd"}), env(), options);
  EXPECT_EQ(done.status, 0);
  // A descriptor the wrapper let through would add another number here.
  EXPECT_EQ(done.out, "0\n1\n2\n3\n");  // 3: the directory ls is reading
}

TEST_F(RunBinary, NeverShowsThePingURL) {
  // Every check-in refused, so that every failure line is printed (a final refusal: no waits).
  service.answer([](const Recorded&) { return Reply{400, "bad request"}; });
  const std::vector<std::vector<std::string>> commands = {
      {"--message=x", "--", "env"}, {"--", "no-such-command-xyz"}, {"--", "sh", "-c", "exit 2"}};
  for (const auto& words : commands) {
    const Finished done = runBinary(run(words), env());
    // Without this a run that printed no failure line would pass the search for secrets unnoticed.
    EXPECT_NE(done.err.find("check-in failed"), std::string::npos) << done.err;
    for (const std::string& secret : {std::string("key-k"), std::string("slug-s")}) {
      EXPECT_EQ(done.out.find(secret), std::string::npos) << done.out;
      EXPECT_EQ(done.err.find(secret), std::string::npos) << done.err;
    }
  }
}

TEST_F(RunBinary, LogAppendsOneMessageToARecordedRun) {
  const std::string runID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The braces are taken off before sending: the pattern below expects the bare ID.
  Finished done =
      runBinary({"log", "--run-id", "{" + runID + "}", "--text", "late finding"}, env());
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "Event message recorded.\n");
  EXPECT_EQ(done.err, "");
  const std::vector<Recorded> sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::regex_match(sent[0].line(), std::regex("POST /v1/ping/key-k/slug-s/log\\?nid=" +
                                                          kUUID + "&rid=" + runID)));
  EXPECT_EQ(sent[0].contentType, "text/plain");
  EXPECT_EQ(sent[0].body, "late finding");

  service.answer([](const Recorded&) { return Reply{204, ""}; });
  done = runBinary({"log", "--run-id", runID, "--json", R"("a string")"}, env());
  // A JSON string is a valid message, so the request does go out and the 204 is what makes it
  // fail, with 1 rather than 2.
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "tockwell: event message check-in failed\n");
}

}  // namespace
}  // namespace tockwell::heartbeat
