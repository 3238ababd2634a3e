/*
 * Checks how the final check-in of a run is delivered. Each test scripts the answers of a fake
 * client, sends one ping and then inspects the requests the client recorded. The paired ping
 * carries the run id and retries transient failures, with growing waits under one overall
 * deadline. The terminal ping adds one unpaired request when the start had failed and the server
 * says the run was not started.
 */
#include "heartbeat/terminal_ping.h"

#include <gtest/gtest.h>

#include "heartbeat/fake_client.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeClient;
using testing::transportFailure;

// Both answers have status 409, so only the body tells a repeated transition from a run the server
// does not know.
const FakeAnswer kReplay{409, R"({"error":"duplicate heartbeat run transition"})"};
const FakeAnswer kConflict{409, R"({"error":"run not started"})"};

// The real timeline scaled down twenty-fold.
CheckinTimings shortTimings() {
  // The two waits add up to 200 ms, so three quick attempts fit well inside the 1000 ms allowed
  // for the whole delivery.
  CheckinTimings timings;
  timings.completion = 1000ms;
  timings.firstRetryWait = 50ms;
  timings.secondRetryWait = 150ms;
  timings.leastTimeLeft = 50ms;
  return timings;
}

// Tests read the requests from the client they passed in, so it has to outlive the monitor.
Monitor monitorOf(http::Client& client, const CheckinTimings& timings = shortTimings(),
                  const std::string& protocol = "native") {
  return Monitor{client, parseUrl("https://h.example/v1/ping/K/S").value(), protocol, timings};
}

TEST(PairedTerminalPing, RetriesTransientFailuresAndStopsAtFinalOnes) {
  // Only 200 counts as success, and three attempts are the most. After a failed attempt, a replay
  // answer means that an earlier one did arrive and only its answer was lost, so it counts as
  // delivered.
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
    // An attempt beyond the scripted answers gets 599, which cannot pass for a delivery, and the
    // count of requests shows it.
    client.fallback = {599, ""};
    const CheckinStatus result = pairedTerminalPing(monitorOf(client), "0", "R", "");
    EXPECT_EQ(result.ok(), c.delivered) << "answers " << c.answers.size();
    EXPECT_EQ(client.sent.size(), c.attempts) << "answers " << c.answers.size();
  }
}

TEST(PairedTerminalPing, WaitsBetweenAttemptsUnderOneOverallDeadline) {
  FakeClient client;
  client.script = {{503, ""}, {503, ""}, {200, ""}};
  ASSERT_TRUE(pairedTerminalPing(monitorOf(client), "3", "R", "tail"));
  ASSERT_EQ(client.sent.size(), 3u);
  // Only lower bounds are checked, so a slow machine cannot fail the test.
  EXPECT_GE(client.sent[1].at - client.sent[0].at, 50ms);
  EXPECT_GE(client.sent[2].at - client.sent[1].at, 150ms);
  // The overall deadline is set before the first attempt is sent; every attempt stays inside it.
  for (const auto& sent : client.sent) {
    EXPECT_EQ(sent.request.method, "POST");
    // The third attempt starts at least 200 ms after the first. A fresh 1000 ms for each attempt
    // would put its deadline at 1200 ms or later and fail here.
    EXPECT_LE(sent.request.deadline.value(), client.sent[0].at + 1000ms);
  }
}

TEST(PairedTerminalPing, GivesUpWhenTheDeadlineLeavesNoTimeForAnotherAttempt) {
  // The second wait would end after the deadline: the wait ends with the deadline. The margins
  // leave a slow (sanitized, loaded) machine hundreds of milliseconds on either side.
  {
    CheckinTimings timings = shortTimings();
    // The second attempt goes out at about 100 ms. A full second wait would last until 1100 ms, so
    // finishing within 1000 ms shows that the wait was cut short.
    timings.completion = 600ms;
    timings.firstRetryWait = 100ms;
    timings.secondRetryWait = 1000ms;
    timings.leastTimeLeft = 100ms;
    FakeClient client;
    client.fallback = {503, ""};
    const auto start = http::Clock::now();
    const CheckinStatus result = pairedTerminalPing(monitorOf(client, timings), "0", "R", "");
    ASSERT_FALSE(result);
    // The caller gets the last answer's error, not a timeout.
    EXPECT_EQ(result.error().text, "check-in returned HTTP 503");
    EXPECT_EQ(client.sent.size(), 2u);
    EXPECT_LT(http::Clock::now() - start, 1000ms);
  }
  // After the first wait less than the least time is left.
  {
    CheckinTimings timings = shortTimings();
    // After the 50 ms wait at most 30 ms remain, less than the 50 ms an attempt needs.
    timings.completion = 80ms;
    FakeClient client;
    client.fallback = {503, ""};
    EXPECT_FALSE(pairedTerminalPing(monitorOf(client, timings), "0", "R", ""));
    EXPECT_EQ(client.sent.size(), 1u);
  }
}

TEST(PairedTerminalPing, SendsOnceWithoutARunID) {
  FakeClient client;
  client.fallback = {503, ""};
  EXPECT_FALSE(pairedTerminalPing(monitorOf(client), "0", "", ""));
  ASSERT_EQ(client.sent.size(), 1u);
  // An empty body makes the request a GET; the tests with a tail expect a POST.
  EXPECT_EQ(client.line(0), "GET /v1/ping/K/S/0");
  // The single send does not use the 1000 ms completion limit: its deadline is still at least nine
  // seconds away.
  EXPECT_FALSE(client.sent[0].request.deadline.value() < http::Clock::now() + 9s);
}

// The extra request needs both a failed start and the "run not started" answer. It has the native
// form without the run id even if the monitor speaks the other protocol.
TEST(TerminalPing, FallsBackToAnUnpairedNativeCompletionAfterAFailedStart) {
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
    client.fallback = {200, ""};
    const CheckinStatus result = terminalPing(monitorOf(client, shortTimings(), c.protocol), "3",
                                              "R", "tail", c.startFailed);
    EXPECT_EQ(result.ok(), c.delivered) << c.protocol << " " << c.first.status;
    EXPECT_EQ(client.lines(), c.expected) << c.protocol << " " << c.first.status;
    // Whichever request goes last must carry the output tail, so the fallback does not lose it.
    EXPECT_EQ(client.sent.back().request.body, "tail");
  }
}

TEST(TerminalPing, ReturnsTheFallbacksOwnResult) {
  FakeClient client;
  // A 500 would be retried in a paired ping. The fallback has no run id, so it is sent once and
  // its error replaces the conflict.
  client.script = {kConflict, {500, ""}};
  const CheckinStatus result = terminalPing(monitorOf(client), "0", "R", "", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "check-in returned HTTP 500");
  EXPECT_EQ(client.lines(),
            (std::vector<std::string>{"GET /v1/ping/K/S/0?rid=R", "GET /v1/ping/K/S/0"}));
}

}  // namespace
}  // namespace tockwell::heartbeat
