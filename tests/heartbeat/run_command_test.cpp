// The run command in-process, against a fake client: command line, message handling, start and
// completion check-ins, exit statuses, the tail and the command's environment.
#include "heartbeat/run_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "heartbeat/fake_client.h"
#include "support/captured_streams.h"
#include "support/fake_world.h"
#include "support/outcome.h"
#include "support/temp_dir.h"
#include "system/pipe_fds.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeClient;

constexpr const char* kURL = "TOCKWELL_HEARTBEAT_URL=https://h.example/v1/ping/K/S";
constexpr const char* kRunUsage =
    "Usage: tockwell run [--protocol=native|cronitor] [--message=TEXT] [--json=JSON] -- "
    "<command> [args...]\nRun 'tockwell help run' for instructions.\n";
const std::string kUUID = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Answers the start with a run ID and everything else with 200, unless a test says otherwise.
FakeAnswer startWithRunID(const http::Request& request) {
  const bool start = request.url.path.ends_with("/start") ||
                     request.url.query.value_or("").find("state=run") != std::string::npos;
  return start ? FakeAnswer{200, R"({"run_id":"S1"})"} : FakeAnswer{200, ""};
}

using tockwell::testing::Outcome;

// Each run() builds a new world and keeps it in the fixture, so a test can read its clock and its
// sleeps afterwards. The client lives as long as the test, so its record grows from run to run
// unless the test clears client.sent.
class RunCommand : public ::testing::Test {
 protected:
  RunCommand() { client.route = startWithRunID; }

  // Runs the command line on the fake world's clock, with its product time limits.
  Outcome run(std::vector<std::string> words, EnvList env = {}) {
    words.insert(words.begin(), "run");
    // An empty list stands for the default URL here, so a test that wants no URL has to pass some
    // other variable. PATH goes in front of whatever the list holds, for the lookup of the
    // command.
    if (env.empty()) env = {kURL};
    env.insert(env.begin(), "PATH=/usr/bin:/bin");
    world = std::make_unique<tockwell::testing::FakeWorld>(std::move(env));
    // startFailure and refuseThreads are settings for the next run: the world they act on does not
    // exist until run() has made it.
    world->startFailure = startFailure;
    world->refuseThreads = refuseThreads;
    // Making the new world destroyed that of the previous run, so the client must be given the new
    // one before the command starts.
    client.world = world.get();
    tockwell::testing::CapturedStreams streams;
    const int status = runCommand(words, *world, client, streams.streams());
    return {status, streams.out(), streams.err()};
  }

  FakeClient client;
  std::unique_ptr<tockwell::testing::FakeWorld> world;
  std::optional<std::string> startFailure;
  bool refuseThreads = false;
};

TEST_F(RunCommand, RefusesBadCommandLinesBeforeSendingAnything) {
  const std::string unknown = "tockwell: unknown run option; run 'tockwell help run'\n";
  const std::string invalid = "tockwell: invalid event message (maximum 4096 bytes, 20 per run)\n";
  // Rows with an empty env run with the valid default URL and fail by their words alone; the row
  // with PATH=/bin gives a list to keep that default out. The 4097 bytes of x are one over the
  // limit.
  const struct {
    std::vector<std::string> words;
    EnvList env;
    std::string err;
  } cases[] = {
      {{"bare", "--", "true"}, {}, unknown},
      {{"--message", "--", "true"}, {}, unknown},
      {{"--json", "x", "--", "true"}, {}, unknown},
      {{"-v", "--", "true"}, {}, unknown},
      {{"bogus", "true"}, {}, unknown},  // options are read before "--" is missed
      {{"--protocol=native", "--message=hello"}, {}, kRunUsage},
      {{"--message=hello", "--protocol=native"}, {}, kRunUsage},
      {{"--message=", "--protocol=native"},
       {},
       invalid},  // validated when read, before the usage check
      {{"--message= \t", "--", "true"}, {}, invalid},
      {{"--json=[1]", "--", "true"}, {}, invalid},
      {{"--json={}", "--", "true"}, {}, invalid},
      {{"--message=" + std::string(4097, 'x'), "--", "true"}, {}, invalid},
      {{"--", ""}, {}, kRunUsage},
      {{"--protocol=native", "--"}, {}, kRunUsage},
      {{"--protocol=CRONITOR", "--", "true"}, {}, kRunUsage},
      {{"--protocol=", "--", "true"}, {}, kRunUsage},
      {{"--", "true"}, {kURL, "TOCKWELL_HEARTBEAT_PROTOCOL=CRONITOR"}, kRunUsage},
      {{"--", "true"}, {kURL, "TOCKWELL_HEARTBEAT_PROTOCOL="}, kRunUsage},
      {{"--", "true"},
       {"PATH=/bin"},
       "tockwell: heartbeat configuration is invalid: expected a ping URL without query or "
       "fragment\n"},
      {{"--", "true"},
       {kURL, "TOCKWELL_HEARTBEAT_CONFIG=/x"},
       "tockwell: heartbeat configuration is invalid: choose one URL source\n"},
      {{"--", "true"},
       {"TOCKWELL_HEARTBEAT_URL=http://h.example/v1/ping/K/S"},
       "tockwell: heartbeat configuration is invalid: ping URL must use HTTPS\n"},
  };
  for (const auto& c : cases) {
    client.sent.clear();
    const Outcome outcome = run(c.words, c.env);
    const std::string label = c.words.front().substr(0, 40);
    EXPECT_EQ(outcome.status, 2) << label;
    EXPECT_EQ(outcome.err, c.err) << label;
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_TRUE(client.sent.empty()) << label;
  }
}

TEST_F(RunCommand, TakesTheLastProtocolAndLeavesWordsAfterTheSeparatorToTheCommand) {
  // The empty protocol variable is refused when no option is given, as the test above shows; here
  // the option takes its place and the run goes ahead.
  const Outcome outcome =
      run({"--protocol=cronitor", "--protocol=native", "--", "echo", "--message=x", "--", "--help"},
          {kURL, "TOCKWELL_HEARTBEAT_PROTOCOL="});
  EXPECT_EQ(outcome.status, 0);
  // Only the first separator is taken away: the second one, and the words around it that look like
  // options, reach echo untouched.
  EXPECT_EQ(outcome.out, "--message=x -- --help\n");
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(client.sent.size(), 3u);  // start, execution note, completion
  EXPECT_TRUE(client.line(0).starts_with("GET /v1/ping/K/S/start?rid="));
}

TEST_F(RunCommand, ReportsStartMessagesAndCompletionOfAConfirmedRun) {
  const Outcome outcome = run(
      {"--message=first note", R"(--json={"b": 1})", "--", "sh", "-c", "echo out; echo err >&2"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "out\n");
  EXPECT_EQ(outcome.err, "err\n");

  const std::vector<std::string> lines = client.lines();
  ASSERT_EQ(lines.size(), 5u);
  std::smatch start;
  ASSERT_TRUE(std::regex_match(lines[0], start,
                               std::regex("GET /v1/ping/K/S/start\\?rid=(" + kUUID + ")")));
  // Two IDs are in play. The wrapper makes the local one and uses it for the start and the
  // completion, while the notes go under S1, the ID the service returned.
  const std::string localID = start[1];
  const std::regex note("POST /v1/ping/K/S/log\\?nid=" + kUUID + "&rid=S1");
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_TRUE(std::regex_match(lines[i], note)) << lines[i];
  EXPECT_EQ(client.sent[1].request.body, "first note");
  EXPECT_EQ(client.header(1, "Content-Type"), "text/plain");
  EXPECT_EQ(client.sent[2].request.body, R"({"b": 1})");
  EXPECT_EQ(client.header(2, "Content-Type"), "application/json");
  EXPECT_EQ(client.header(3, "Content-Type"), "application/json");
  EXPECT_NE(client.sent[3].request.body.find(R"("executable":"sh")"), std::string::npos);
  EXPECT_EQ(lines[4], "POST /v1/ping/K/S/0?rid=" + localID);
  const std::string tail = client.sent[4].request.body;
  // Two streams with two destinations are copied apart, so either line may reach the tail first,
  // but each stays whole.
  EXPECT_TRUE(tail == "out\nerr\n" || tail == "err\nout\n") << tail;
}

TEST_F(RunCommand, PostsMessagesUnderTheLocalRunIDWhenANativeStartHasNone) {
  // A 200 without a run_id still confirms a native start; it only leaves the run without a service
  // ID.
  client.route = [](const http::Request&) { return FakeAnswer{200, "{}"}; };
  const Outcome outcome = run({"--message=hi", "--", "true"});
  EXPECT_EQ(outcome.err, "");
  const std::vector<std::string> lines = client.lines();
  ASSERT_EQ(lines.size(), 3u);  // no execution note without a service run ID
  const std::string localID = lines[0].substr(lines[0].find("rid=") + 4);
  EXPECT_TRUE(lines[1].ends_with("&rid=" + localID)) << lines[1];
  EXPECT_EQ(lines[2], "GET /v1/ping/K/S/0?rid=" + localID);
}

TEST_F(RunCommand, DropsMessagesWhenTheStartIsNotConfirmed) {
  const std::string dropped =
      "tockwell: event messages could not be submitted because start was not confirmed\n";
  const std::string startFailed = "tockwell: start check-in failed; running the command anyway\n";
  // Cronitor without a run ID in the answer.
  {
    // Cronitor has no fallback to the local ID: without a run ID from the service the messages are
    // dropped, though the start itself does not count as failed.
    client.route = [](const http::Request&) { return FakeAnswer{200, ""}; };
    const Outcome outcome = run({"--protocol=cronitor", "--message=hi", "--", "echo", "ran"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "ran\n");
    EXPECT_EQ(outcome.err, dropped);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("GET /v1/ping/K/S\\?series=" + kUUID + "&state=run")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("POST /v1/ping/K/S\\?series=" + kUUID +
                                                      "&state=complete&status_code=0")));
  }
  // A failed start: both lines, the dropped messages first; the completion still carries the
  // local run ID, and a 409 refusal of it is followed by the unpaired native completion.
  {
    client.sent.clear();
    // Without the route the script answers in turn: 500 to the start, 409 to the completion, and
    // 200 to the completion that follows the refusal.
    client.route = nullptr;
    client.script = {{500, ""}, {409, R"({"error":"no such run"})"}, {200, ""}};
    const Outcome outcome =
        run({"--protocol=cronitor", "--message=hi", "--", "sh", "-c", "exit 3"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, dropped + startFailed);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 3u);
    // Cuts the 36 characters of the UUID from after series=, which is 7 long; the state follows it
    // in the line.
    const std::string series = lines[0].substr(lines[0].find("series=") + 7, 36);
    EXPECT_EQ(lines[1], "GET /v1/ping/K/S?series=" + series + "&state=fail&status_code=3");
    EXPECT_EQ(lines[2], "GET /v1/ping/K/S/3");
  }
  // A start that cannot be sent at all.
  {
    client.sent.clear();
    client.script = {testing::transportFailure()};
    client.fallback = {200, ""};
    const Outcome outcome = run({"--", "true"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, startFailed);
    // The failed start and the completion; there is no execution note without a service run ID.
    EXPECT_EQ(client.sent.size(), 2u);
  }
}

TEST_F(RunCommand, GoesOnAfterAMessageIsRefused) {
  int notes = 0;
  client.route = [&notes](const http::Request& request) {
    // Counts the requests to /log and refuses the first alone, so a wrapper that stopped there
    // would leave notes at 1.
    if (request.url.path.ends_with("/log")) return FakeAnswer{++notes == 1 ? 500 : 200, ""};
    return startWithRunID(request);
  };
  const Outcome outcome = run({"--message=one", "--message=two", "--", "true"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "tockwell: event message check-in failed\n");
  EXPECT_EQ(notes, 3);  // two messages and the execution note
}

TEST_F(RunCommand, AcceptsTwentyMessagesAndThenHasNoRoomForTheExecutionNote) {
  std::vector<std::string> words(20, "--message=m");
  words.insert(words.end(), {"--", "true"});
  EXPECT_EQ(run(words).status, 0);
  // An execution note would make it 23. It counts towards the same limit of 20 and gives way to
  // the messages.
  EXPECT_EQ(client.sent.size(), 22u);  // start, 20 messages, completion
  EXPECT_EQ(client.sent[20].request.body, "m");

  client.sent.clear();
  // One more message makes 21, and the whole run is refused rather than the extra message dropped.
  words.insert(words.begin(), "--message=m");
  const Outcome outcome = run(words);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "tockwell: invalid event message (maximum 4096 bytes, 20 per run)\n");
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(RunCommand, EndsWithTheCommandsStatusAndReportsItsState) {
  // A command killed by a signal is reported as 1 for TERM and KILL alike, while its own exit
  // codes pass unchanged up to 255.
  const struct {
    std::string script;
    int status;
    std::string state;
  } cases[] = {
      {"exit 0", 0, "0"},        {"exit 3", 3, "3"},        {"exit 255", 255, "255"},
      {"kill -TERM $$", 1, "1"}, {"kill -KILL $$", 1, "1"},
  };
  for (const auto& c : cases) {
    client.sent.clear();
    const Outcome outcome = run({"--", "sh", "-c", c.script});
    EXPECT_EQ(outcome.status, c.status) << c.script;
    EXPECT_EQ(outcome.err, "") << c.script;
    ASSERT_EQ(client.sent.size(), 3u) << c.script;
    EXPECT_TRUE(client.line(2).starts_with("GET /v1/ping/K/S/" + c.state + "?rid="))
        << client.line(2);
  }
}

TEST_F(RunCommand, ReportsACommandThatCannotStartWith127) {
  // The rows fail in different ways: a bare word is looked up in PATH, a word with a slash is
  // taken as a path, and the last file exists but cannot be executed.
  const struct {
    std::string word;
    std::string error;
  } cases[] = {
      {"no-such-command-xyz", "exec: \"no-such-command-xyz\": executable file not found in $PATH"},
      {"/no/such/path", "exec: \"/no/such/path\": no such file or directory"},
      {"/etc/passwd", "exec: \"/etc/passwd\": permission denied"},
  };
  for (const auto& c : cases) {
    client.sent.clear();
    const Outcome outcome = run({"--message=hi", "--", c.word, "arg"});
    EXPECT_EQ(outcome.status, 127) << c.word;
    EXPECT_EQ(outcome.err, "tockwell: could not start the command: " + c.error + "\n");
    ASSERT_EQ(client.sent.size(), 4u) << c.word;  // start, message, execution note, completion
    EXPECT_TRUE(client.line(3).starts_with("POST /v1/ping/K/S/127?rid=")) << client.line(3);
    // The error text becomes the body, which is why this completion is a POST although the command
    // wrote nothing.
    EXPECT_EQ(client.sent[3].request.body, "Could not start command: " + c.error);
  }

  // Found, but the system refused to start it.
  client.sent.clear();
  // run() hands this to the fake world, so the start is refused although true itself can be found.
  startFailure = "argument list too long";
  const Outcome refused = run({"--", "true"});
  EXPECT_EQ(refused.status, 127);
  EXPECT_EQ(refused.err,
            "tockwell: could not start the command: exec: \"true\": argument list too long\n");
  EXPECT_EQ(client.sent.back().request.body,
            "Could not start command: exec: \"true\": argument list too long");
  startFailure.reset();

  client.sent.clear();
  client.route = [](const http::Request& request) {
    return request.url.path.ends_with("/127") ? FakeAnswer{400, ""} : startWithRunID(request);
  };
  const Outcome outcome = run({"--", "no-such-command-xyz"});
  EXPECT_EQ(outcome.status, 127);
  // Another line, on the command that could not start, comes first. The wording differs from the
  // "terminal check-in failed" that a command which did run gets.
  EXPECT_TRUE(outcome.err.ends_with("\ntockwell: failure check-in failed\n")) << outcome.err;
}

// A system out of threads: the supervising thread copies both streams itself, between its waits
// for the command's end, and nothing of the output, its tail or the status is lost.
TEST_F(RunCommand, PassesOutputThroughWithoutCopierThreads) {
  refuseThreads = true;
  // The numbers come to about 229 KB, more than the 64 KiB a Linux pipe holds by default, so the
  // command can only finish if its output is drained while it runs.
  const Outcome outcome =
      run({"--", "sh", "-c", "seq 1 20000; echo to-err >&2; seq 20001 40000; exit 5"});
  EXPECT_EQ(outcome.status, 5);
  std::string numbers;
  for (int i = 1; i <= 40000; ++i) numbers += std::to_string(i) + "\n";
  EXPECT_EQ(outcome.out, numbers);
  EXPECT_EQ(outcome.err, "to-err\n");
  EXPECT_TRUE(client.sent.back().request.body.ends_with("39999\n40000\n"));
  EXPECT_TRUE(client.line(client.sent.size() - 1).starts_with("POST /v1/ping/K/S/5?rid="));

  // And the grace time still ends the wait for a pipe that something left behind holds open.
  const Outcome held = run({"--", "sh", "-c", "sleep 60 & echo $!; exit 3"});
  ::kill(static_cast<pid_t>(std::stol(held.out)), SIGKILL);
  // refuseThreads is still set, so the supervising thread must give up on the held pipe by itself;
  // the status stays the command's own.
  EXPECT_EQ(held.status, 3);
}

// Something the command left running holds its output open: once the grace time has passed on the
// clock, the completion goes out with what came before.
TEST_F(RunCommand, StopsWaitingForOutputAfterTheGraceTime) {
  // sleep inherits the standard output and keeps it open after the shell is gone. Its process ID
  // is the only output, so it can be parsed below, used to end it, and compared with the tail.
  const Outcome outcome = run({"--", "sh", "-c", "sleep 60 & echo $!; exit 4"});
  const pid_t left = static_cast<pid_t>(std::stol(outcome.out));
  ::kill(left, SIGKILL);
  EXPECT_EQ(outcome.status, 4);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(client.line(client.sent.size() - 1).starts_with("POST /v1/ping/K/S/4?rid="));
  EXPECT_EQ(client.sent.back().request.body, outcome.out);
  // Read from the fake world's clock: the completion may not go out as soon as the shell exits.
  EXPECT_GE(world->now() - world->start(), 5s);
}

TEST_F(RunCommand, KeepsTheCommandsStatusWhenTheCompletionFails) {
  client.route = [](const http::Request& request) {
    // The empty answer to the start gives no service run ID, so no execution note is sent and the
    // three further requests are all attempts at the completion.
    return request.url.path.ends_with("/start") ? FakeAnswer{200, ""} : FakeAnswer{503, ""};
  };
  const Outcome outcome = run({"--", "sh", "-c", "exit 4"});
  EXPECT_EQ(outcome.status, 4);
  EXPECT_EQ(outcome.err, "tockwell: terminal check-in failed\n");
  EXPECT_EQ(client.sent.size(), 4u);  // start and three attempts
  // Three attempts have two waits between them; none follows the last.
  EXPECT_EQ(world->sleeps(), (std::vector<Clock::duration>{1s, 3s}));
}

TEST_F(RunCommand, SendsTheLast16KiBOfOutputAndNothingForASilentCommand) {
  const Outcome silent = run({"--", "true"});
  EXPECT_EQ(silent.out, "");
  // With no output there is no body, and so no content type either.
  EXPECT_EQ(client.sent.back().request.method, "GET");
  EXPECT_EQ(client.header(client.sent.size() - 1, "Content-Type"), "");

  client.sent.clear();
  // 1 MiB of numbered lines, on standard error and then on standard output. The two streams are
  // copied apart, so a pause lets the standard error copier finish before standard output ends.
  const Outcome loud = run({"--", "sh", "-c", "seq 1 100000 >&2; sleep 0.5; seq 100001 180000"});
  EXPECT_EQ(loud.status, 0);
  EXPECT_TRUE(loud.out.ends_with("179999\n180000\n"));
  EXPECT_TRUE(loud.err.ends_with("99999\n100000\n"));
  const std::string tail = client.sent.back().request.body;
  // Each line of standard output has 7 bytes, 560000 in all, so the tail holds nothing of standard
  // error. As 16384 is 2340 times 7 plus 4, it begins with the last 4 bytes of a cut line, and
  // only its end is compared.
  EXPECT_EQ(tail.size(), 16384u);
  EXPECT_TRUE(tail.ends_with("\n179999\n180000\n"));
  EXPECT_EQ(client.header(client.sent.size() - 1, "Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(RunCommand, GivesTheCommandTheEnvironmentWithoutCredentials) {
  // TOCKWELL_HEARTBEAT_URLS differs from the ping URL's variable by one letter and is kept, so
  // names are compared whole and not by their beginning. The variables that remain keep their
  // order.
  const Outcome outcome =
      run({"--", "env"}, {kURL, "TOCKWELL_API_TOKEN=tok", "TOCKWELL_API_URL=https://api",
                          "TOCKWELL_HEARTBEAT_PROTOCOL=native", "KEEP=1",
                          "TOCKWELL_API_TOKEN_FILE=/t", "TOCKWELL_HEARTBEAT_URLS=x"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(
      outcome.out,
      "PATH=/usr/bin:/bin\nTOCKWELL_API_URL=https://api\nKEEP=1\nTOCKWELL_HEARTBEAT_URLS=x\n");
}

TEST_F(RunCommand, TurnsSuccessIntoOneWhenOutputCannotBePassedThrough) {
  // The first two commands ignore the broken pipe signal and so reach their own exit: 0 turns into
  // 1 because output was lost, while 3 is already a failure and stays.
  const struct {
    std::string script;
    int status;
  } cases[] = {
      {"trap '' PIPE; echo lost; exit 0", 1},
      {"trap '' PIPE; echo lost; exit 3", 3},
      {"exec yes", 1},  // ended by the broken pipe it now sees
  };
  // Standard output is a pipe whose reader has gone, written through the descriptor sink.
  Fd readEnd;
  Fd writeEnd;
  ASSERT_TRUE(makePipe(readEnd, writeEnd));
  readEnd.reset();
  const std::unique_ptr<OutputSink> closedPipe = fdSink(writeEnd.fd);
  for (const auto& c : cases) {
    tockwell::testing::FakeWorld world({"PATH=/usr/bin:/bin", kURL});
    tockwell::testing::CapturedStreams captured;
    const StandardStreams given = captured.streams();
    // The command's standard output alone is replaced; the other streams are still captured. run()
    // offers no way to do this, so the world is made by hand.
    const int status = runCommand({"run", "--", "sh", "-c", c.script}, world, client,
                                  {given.out, given.err, *closedPipe, given.commandErr});
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(captured.err(), "") << c.script;
  }
}

// Both sinks over one descriptor: the command gets one pipe for both streams, so the order in
// which it wrote them survives.
TEST_F(RunCommand, KeepsTheOrderOfTwoStreamsThatShareADestination) {
  tockwell::testing::TempDir dir;
  const std::string path = dir / "both";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Declared before the sinks that use the same descriptor, so it is destroyed after them.
  const Fd file(fd);
  const std::unique_ptr<OutputSink> out = fdSink(fd);
  const std::unique_ptr<OutputSink> err = fdSink(fd);
  tockwell::testing::FakeWorld world({"PATH=/usr/bin:/bin", kURL});
  tockwell::testing::CapturedStreams captured;
  const StandardStreams given = captured.streams();
  std::string script;
  // The 200 pairs switch streams on each line; with a pipe per stream, their order in the file
  // would depend on which copier ran first.
  for (int i = 0; i < 200; ++i)
    script += "echo o" + std::to_string(i) + "; echo e" + std::to_string(i) + " >&2; ";
  ASSERT_EQ(runCommand({"run", "--", "sh", "-c", script}, world, client,
                       {given.out, given.err, *out, *err}),
            0);
  std::string expected;
  for (int i = 0; i < 200; ++i)
    expected += "o" + std::to_string(i) + "\ne" + std::to_string(i) + "\n";
  EXPECT_EQ(tockwell::testing::readFile(path), expected);
}

}  // namespace
}  // namespace tockwell::heartbeat
