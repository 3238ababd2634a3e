/*
 * Drives the check-in that reports a run's end against a scripted client and a fake clock, so that
 * waits take no real time. A FakeClient answers from its script, then with its fallback, and
 * records the requests in sent for the tests to compare. pairedTerminalPing is tested alone first:
 * which answers it retries, how long it waits and when its deadline stops it. terminalPing is then
 * tested for the case in which it goes on to a second request without the run ID.
 */
#include "heartbeat/terminal_ping.h"

#include <gtest/gtest.h>

#include "heartbeat/fake_client.h"
#include "support/fake_world.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeClient;
using testing::protocolOf;
using testing::transitionOf;
using testing::transportFailure;

// Both carry status 409, so only the body tells them apart: after an earlier attempt the first
// counts as delivery, while the second ends the retries as a failure.
const FakeAnswer kReplay{409, R"({"error":"duplicate heartbeat run transition"})"};
const FakeAnswer kConflict{409, R"({"error":"run not started"})"};

// Shared by the tests that do not examine waits; those that do build a clock of their own, so that
// its sleeps start out empty.
tockwell::testing::FakeWorld world;

Monitor monitorOf(http::Client& client, const CheckinTimings& timings = {},
                  const std::string& protocol = "native") {
  return Monitor{world, client, parseUrl("https://h.example/v1/ping/K/S").value(),
                 protocolOf(protocol), timings};
}

TEST(PairedTerminalPing, RetriesTransientFailuresAndStopsAtFinalOnes) {
  // The row 408, 429, 500 shows the limit of three attempts. Of the plain statuses just 200 is a
  // delivery: 201 fails at once. A replay counts only after an earlier attempt, which may have
  // arrived although its answer was a failure: 503 and then a replay is delivered in two.
  const struct {
    std::vector<FakeAnswer> answers;
    std::size_t attempts;
    bool delivered;
  } cases[] = {
      {{{200, ""}}, 1, true},
      {{{503, ""}, {503, ""}, {200, ""}}, 3, true},
      {{{408, ""}, {429, ""}, {500, ""}}, 3, false},
      {{transportFailure(), transportFailure(), {200, ""}}, 3, true},
      {{{400, ""}}, 1, false},
      {{{404, ""}}, 1, false},
      {{{201, ""}}, 1, false},
      {{{302, ""}}, 1, false},
      {{kConflict}, 1, false},
      {{kReplay}, 1, false},  // a replay of the first attempt is not a delivery
      {{{503, ""}, kReplay}, 2, true},
      {{{503, ""}, transportFailure(), kReplay}, 3, true},
      {{{503, ""}, kConflict}, 2, false},
  };
  for (const auto& c : cases) {
    FakeClient client;
    client.script.assign(c.answers.begin(), c.answers.end());
    // A request beyond the script gets this failure, and the count of sent requests then gives the
    // extra attempt away.
    client.fallback = {599, ""};
    const CheckinStatus result = pairedTerminalPing(monitorOf(client), transitionOf("0"), "R", "");
    EXPECT_EQ(result.ok(), c.delivered) << "answers " << c.answers.size();
    EXPECT_EQ(client.sent.size(), c.attempts) << "answers " << c.answers.size();
  }
}

// The product's timeline on the fake clock: attempts at 0 s, 1 s and 4 s after the first has
// failed at once, every one inside the 20 s deadline set before the first.
TEST(PairedTerminalPing, WaitsBetweenAttemptsUnderOneOverallDeadline) {
  tockwell::testing::FakeWorld clock;
  FakeClient client;
  // Puts the client on the clock that the ping sleeps on, so send times and waits can be compared.
  client.world = &clock;
  client.script = {{503, ""}, {503, ""}, {200, ""}};
  const Monitor monitor{clock, client, parseUrl("https://h.example/v1/ping/K/S").value()};
  ASSERT_TRUE(pairedTerminalPing(monitor, transitionOf("3"), "R", "tail"));
  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{1s, 3s}));
  const auto start = clock.start();
  EXPECT_EQ(client.sent[1].at - start, 1s);
  EXPECT_EQ(client.sent[2].at - start, 4s);
  for (const auto& sent : client.sent) {
    // The text "tail" is sent as a body, hence POST; with an empty one the request is a GET.
    EXPECT_EQ(sent.request.method, "POST");
    // Each attempt has 10 s of its own, cut to the overall 20 s. Starts at 0, 1 and 4 s give 10,
    // 11 and 14 s, so the overall limit would decide only for a start later than 10 s.
    EXPECT_EQ(sent.request.deadline.value(), std::min(sent.at + 10s, start + 20s));
  }
}

// Slow answers eat into the deadline: a wait never outlasts it, and no attempt starts with less
// than a second left.
TEST(PairedTerminalPing, GivesUpWhenTheDeadlineLeavesNoTimeForAnotherAttempt) {
  const struct {
    std::string name;
    http::Clock::duration latency;
    std::size_t attempts;
    // Includes the wait after the last attempt: the time left is judged once the wait is over, so
    // there are as many waits as attempts here, and one cut to nothing still shows as 0 s.
    std::vector<Clock::duration> sleeps;
  } cases[] = {
      // 8 s, wait 1 s, 8 s: the second wait would end at 20 s, the deadline, so none follows.
      {"second wait reaches the deadline", 8s, 2, {1s, 3s}},
      // 9 s, wait 1 s, 9 s: 19 s gone; the wait is cut to the deadline.
      {"second wait cut at the deadline", 9s, 2, {1s, 1s}},
      // 18.5 s, wait 1 s: only half a second would be left.
      {"less than a second left", 18500ms, 1, {1s}},
      // The first attempt used the whole deadline.
      {"first attempt took it all", 20s, 1, {0s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tockwell::testing::FakeWorld clock;
    FakeClient client;
    client.world = &clock;
    // The fake client spends the whole latency even past the attempt's own 10 s deadline, which
    // lets a single attempt use up 18.5 s or 20 s.
    client.latency = c.latency;
    client.fallback = {503, ""};
    const Monitor monitor{clock, client, parseUrl("https://h.example/v1/ping/K/S").value()};
    const CheckinStatus result = pairedTerminalPing(monitor, transitionOf("0"), "R", "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "check-in returned HTTP 503");
    EXPECT_EQ(client.sent.size(), c.attempts);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    EXPECT_LE(clock.now() - clock.start(), 20s + c.latency);
  }
}

// With a run ID a 503 would be tried again; without one the first answer is final, the rid query
// is absent, and the attempt's own 10 s is the whole deadline.
TEST(PairedTerminalPing, SendsOnceWithoutARunID) {
  FakeClient client;
  client.fallback = {503, ""};
  EXPECT_FALSE(pairedTerminalPing(monitorOf(client), transitionOf("0"), "", ""));
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.line(0), "GET /v1/ping/K/S/0");
  EXPECT_EQ(client.sent[0].request.deadline.value(), world.now() + 10s);
}

TEST(TerminalPing, FallsBackToAnUnpairedNativeCompletionAfterAFailedStart) {
  // The second request needs both a failed start and the "run not started" answer; a replay or a
  // 400 ends the matter. It takes the native path even when the first request used the cronitor
  // form.
  const struct {
    std::string protocol;
    bool startFailed;
    FakeAnswer first;
    std::vector<std::string> expected;
    bool delivered;
  } cases[] = {
      {"native", true, kConflict, {"POST /v1/ping/K/S/3?rid=R", "POST /v1/ping/K/S/3"}, true},
      {"cronitor",
       true,
       kConflict,
       {"POST /v1/ping/K/S?series=R&state=fail&status_code=3", "POST /v1/ping/K/S/3"},
       true},
      {"native", false, kConflict, {"POST /v1/ping/K/S/3?rid=R"}, false},
      {"native", true, kReplay, {"POST /v1/ping/K/S/3?rid=R"}, false},
      {"native", true, {400, ""}, {"POST /v1/ping/K/S/3?rid=R"}, false},
  };
  for (const auto& c : cases) {
    FakeClient client;
    client.script = {c.first};
    // Accepts whatever follows the first answer, so delivery in these rows means that the second
    // request was sent.
    client.fallback = {200, ""};
    const CheckinStatus result = terminalPing(monitorOf(client, {}, c.protocol), transitionOf("3"),
                                              "R", "tail", c.startFailed);
    EXPECT_EQ(result.ok(), c.delivered) << c.protocol << " " << c.first.status;
    EXPECT_EQ(client.lines(), c.expected) << c.protocol << " " << c.first.status;
    // In the rows with two requests this checks that the second one carries the output too.
    EXPECT_EQ(client.sent.back().request.body, "tail");
  }
}

TEST(TerminalPing, ReturnsTheFallbacksOwnResult) {
  FakeClient client;
  // The 500 would be retried in a paired ping, but the unpaired request is sent once, and its
  // error replaces the 409.
  client.script = {kConflict, {500, ""}};
  const CheckinStatus result = terminalPing(monitorOf(client), transitionOf("0"), "R", "", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "check-in returned HTTP 500");
  EXPECT_EQ(client.lines(),
            (std::vector<std::string>{"GET /v1/ping/K/S/0?rid=R", "GET /v1/ping/K/S/0"}));
}

}  // namespace
}  // namespace tockwell::heartbeat
