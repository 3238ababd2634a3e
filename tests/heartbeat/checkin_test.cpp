/*
 * Tests of how check-ins and notes are turned into HTTP requests and how the answers are read
 * back, with no network involved. Each test builds a monitor around a fake client, calls ping,
 * pingContext or postNote, then compares the recorded requests or the returned result with literal
 * expectations. Most answers come from the client's fallback, which it uses for every request here
 * because no test sets a script or a route. The monitors share one fake world, whose clock is the
 * base for the deadline checks. The last test needs neither client nor world and looks at
 * generated run IDs alone.
 */
#include "heartbeat/checkin.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "heartbeat/fake_client.h"
#include "support/fake_world.h"
#include "support/hostile_json.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeClient;
using testing::protocolOf;
using testing::transitionOf;

// The path is appended straight to the host, so it must begin with a slash.
Url pingURL(const std::string& path = "/v1/ping/K/S") {
  return parseUrl("https://h.example" + path).value();
}

// Shared by all monitors in these tests. No fake client is attached to it, so a send does not
// advance its clock, and deadlines can be compared exactly with a time read beforehand.
tockwell::testing::FakeWorld world;

// The caller's client must outlive the monitor, since tests read the recorded requests from it
// after the temporary monitor is gone. An unknown protocol name falls back to native through
// protocolOf, which the table row with an empty name relies on.
Monitor monitorOf(http::Client& client, const std::string& path = "/v1/ping/K/S",
                  const std::string& protocol = "native") {
  return Monitor{world, client, pingURL(path), protocolOf(protocol)};
}

TEST(Checkin, BuildsTheRequestOfEachProtocol) {
  // Native puts the state in the path and drops trailing slashes first, so "/v1/ping/K/S//" with
  // start gives "/v1/ping/K/S/start". Cronitor leaves the path alone, slash included, and puts the
  // state in the query: 0 is complete, other codes are fail. Code 127 is sent as it is, while 256
  // and "fail" both become status_code=1. An empty run ID leaves out rid or series altogether.
  const struct {
    std::string protocol, path, state, runID, expected;
  } cases[] = {
      {"native", "/v1/ping/K/S", "start", "R", "GET /v1/ping/K/S/start?rid=R"},
      {"native", "/v1/ping/K/S", "0", "R", "GET /v1/ping/K/S/0?rid=R"},
      {"native", "/v1/ping/K/S", "3", "R", "GET /v1/ping/K/S/3?rid=R"},
      {"native", "/v1/ping/K/S", "127", "R", "GET /v1/ping/K/S/127?rid=R"},
      {"native", "/v1/ping/K/S", "fail", "R", "GET /v1/ping/K/S/fail?rid=R"},
      {"native", "/v1/ping/K/S", "0", "", "GET /v1/ping/K/S/0"},
      {"native", "/v1/ping/K/S//", "start", "R", "GET /v1/ping/K/S/start?rid=R"},
      {"native", "/api/v1/ping/K/S", "start", "R", "GET /api/v1/ping/K/S/start?rid=R"},
      {"native", "/v1/ping/tenants/T/K/S/", "start", "R", "GET /v1/ping/tenants/T/K/S/start?rid=R"},
      {"", "/v1/ping/K/S", "start", "R", "GET /v1/ping/K/S/start?rid=R"},
      {"native", "/v1/ping/K/S", "0", "a b&c/d", "GET /v1/ping/K/S/0?rid=a+b%26c%2Fd"},
      {"cronitor", "/v1/ping/K/S", "start", "R", "GET /v1/ping/K/S?series=R&state=run"},
      {"cronitor", "/v1/ping/K/S", "0", "R",
       "GET /v1/ping/K/S?series=R&state=complete&status_code=0"},
      {"cronitor", "/v1/ping/K/S", "3", "R", "GET /v1/ping/K/S?series=R&state=fail&status_code=3"},
      {"cronitor", "/v1/ping/K/S", "42", "R",
       "GET /v1/ping/K/S?series=R&state=fail&status_code=42"},
      {"cronitor", "/v1/ping/K/S", "127", "R",
       "GET /v1/ping/K/S?series=R&state=fail&status_code=127"},
      {"cronitor", "/v1/ping/K/S", "fail", "R",
       "GET /v1/ping/K/S?series=R&state=fail&status_code=1"},
      {"cronitor", "/v1/ping/K/S", "256", "R",
       "GET /v1/ping/K/S?series=R&state=fail&status_code=1"},
      {"cronitor", "/v1/ping/K/S", "start", "", "GET /v1/ping/K/S?state=run"},
      {"cronitor", "/v1/ping/K/S/", "0", "", "GET /v1/ping/K/S/?state=complete&status_code=0"},
      {"cronitor", "/api/v1/ping/tenants/T/K/S", "1", "R",
       "GET /api/v1/ping/tenants/T/K/S?series=R&state=fail&status_code=1"},
  };
  for (const auto& c : cases) {
    FakeClient client;
    EXPECT_TRUE(ping(monitorOf(client, c.path, c.protocol), transitionOf(c.state), c.runID, ""));
    // Stops the test before line(0) would throw on an empty record, and also shows that one ping
    // makes exactly one request.
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.line(0), c.expected) << c.protocol << " " << c.path << " " << c.state;
  }
}

// Both pings go through one client, so index 0 is the request without a body and index 1 the one
// with it. The protocol changes the target but not the choice between GET and POST.
TEST(Checkin, SendsABodyAsTextPostAndNoBodyAsPlainGet) {
  FakeClient client;
  EXPECT_TRUE(ping(monitorOf(client), transitionOf("0"), "R", ""));
  EXPECT_TRUE(
      ping(monitorOf(client, "/v1/ping/K/S", "cronitor"), transitionOf("1"), "R", "last lines\n"));
  EXPECT_EQ(client.sent[0].request.method, "GET");
  EXPECT_TRUE(client.sent[0].request.headers.empty());
  EXPECT_TRUE(client.sent[0].request.body.empty());
  EXPECT_EQ(client.line(1), "POST /v1/ping/K/S?series=R&state=fail&status_code=1");
  EXPECT_EQ(client.header(1, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(client.sent[1].request.body, "last lines\n");
  EXPECT_LE(client.sent[1].request.bodyLimit, 64u * 1024);
}

TEST(Checkin, ReadsTheAnswer) {
  // An empty error marks a row as a success. Only status 200 succeeds, and a 200 whose body cannot
  // be read still succeeds, with an empty run ID. Replay needs both status 409 and the exact error
  // text: a capital letter, a trailing space, bytes after the object or status 500 each leave it
  // false.
  const struct {
    FakeAnswer answer;
    std::string runID;    // on success
    std::string error;    // empty on success
    bool replay = false;  // on failure
  } cases[] = {
      {{200, R"({"run_id":"abc","other":1})"}, "abc", ""},
      {{200, R"({"RUN_ID":"folded"})"}, "folded", ""},
      // Every member naming the key is read in document order: the later wins, null changes
      // nothing.
      {{200, R"({"run_id":"exact","Run_ID":"later","RUN_ID":null})"}, "later", ""},
      {{200, ""}, "", ""},
      {{200, "<html>ok</html>"}, "", ""},
      {{200, R"({"run_id":5})"}, "", ""},
      {{200, R"(["abc"])"}, "", ""},
      // An answer must be one JSON text: nothing may follow the object, not even behind a NUL.
      {{200, std::string(R"({"run_id":"abc"})") + '\0' + "}"}, "", ""},
      {{200, R"({"run_id":"abc"} x)"}, "", ""},
      {{201, R"({"run_id":"abc"})"}, "", "check-in returned HTTP 201"},
      {{204, ""}, "", "check-in returned HTTP 204"},
      {{302, ""}, "", "check-in returned HTTP 302"},
      {{400, ""}, "", "check-in returned HTTP 400"},
      {{503, ""}, "", "check-in returned HTTP 503"},
      {{409, R"({"error":"duplicate heartbeat run transition"})"},
       "",
       "check-in returned HTTP 409",
       true},
      {{409, R"({"error":"Duplicate heartbeat run transition"})"},
       "",
       "check-in returned HTTP 409"},
      {{409, R"({"error":"duplicate heartbeat run transition "})"},
       "",
       "check-in returned HTTP 409"},
      {{409, "duplicate heartbeat run transition"}, "", "check-in returned HTTP 409"},
      {{409, ""}, "", "check-in returned HTTP 409"},
      {{409, std::string(R"({"error":"duplicate heartbeat run transition"})") + '\0' + "x"},
       "",
       "check-in returned HTTP 409"},
      {{500, R"({"error":"duplicate heartbeat run transition"})"},
       "",
       "check-in returned HTTP 500"},
  };
  for (const auto& c : cases) {
    FakeClient client;
    client.fallback = c.answer;
    auto result = pingContext({}, monitorOf(client), transitionOf("start"), "R", "");
    const std::string label = std::to_string(c.answer.status) + " " + c.answer.body;
    if (c.error.empty()) {
      ASSERT_TRUE(result) << label;
      EXPECT_EQ(*result, c.runID) << label;
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().text, c.error) << label;
      // The status is optional, so it must be present before the next two lines dereference it.
      ASSERT_TRUE(result.error().status) << label;
      EXPECT_EQ(result.error().status->code, c.answer.status) << label;
      EXPECT_EQ(result.error().status->replay, c.replay) << label;
    }
  }
}

// An answer member the client does not read may nest deep or hold a number beyond the range of a
// double; the run ID and the replay mark are read all the same, at any answer size up to the limit.
TEST(Checkin, IgnoresWhatUnreadAnswerMembersHold) {
  // The 64 bytes held back leave room for the JSON wrapped around each value: 28 bytes in the run
  // ID answer and 54 in the replay answer, so both stay within 64 KiB.
  for (const tockwell::testing::HostileValue& value :
       tockwell::testing::hostileValues(64 * 1024 - 64)) {
    SCOPED_TRACE(value.name);
    FakeClient client;
    client.fallback = {200, R"({"other": )" + value.json + R"(, "run_id": "abc"})"};
    auto result = pingContext({}, monitorOf(client), transitionOf("start"), "R", "");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, "abc");

    client.fallback = {
        409, R"({"x": )" + value.json + R"(, "error": "duplicate heartbeat run transition"})"};
    result = pingContext({}, monitorOf(client), transitionOf("0"), "R", "");
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().status);
    EXPECT_TRUE(result.error().status->replay);

    // Here the hostile value is the whole answer, so there is no run ID to find and the check-in
    // succeeds with an empty one.
    client.fallback = {200, value.json};
    result = pingContext({}, monitorOf(client), transitionOf("start"), "R", "");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, "");
  }
}

TEST(Checkin, PassesTransportFailuresOnUnchanged) {
  FakeClient client;
  client.fallback = testing::transportFailure("tls handshake failed");
  auto result = pingContext({}, monitorOf(client), transitionOf("start"), "R", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "tls handshake failed");
  // A missing status is how a caller tells a request that got no HTTP answer from one that was
  // answered with a refusal.
  EXPECT_FALSE(result.error().status);
}

// The earlier of the caller's deadline and the request's own 10 seconds applies: a caller's 2
// seconds shortens it, a caller's hour leaves it at 10, and an empty context sets no bound. A note
// gets 5 seconds.
TEST(Checkin, BoundsEachRequestByItsOwnDeadlineAndTheCallers) {
  FakeClient client;
  const auto now = world.now();
  ASSERT_TRUE(pingContext({}, monitorOf(client), transitionOf("start"), "R", ""));
  ASSERT_TRUE(pingContext({now + 2s}, monitorOf(client), transitionOf("0"), "R", ""));
  ASSERT_TRUE(pingContext({now + 1h}, monitorOf(client), transitionOf("0"), "R", ""));
  ASSERT_TRUE(postNote(monitorOf(client), "R", "x", "text/plain"));

  const auto deadline = [&](std::size_t i) { return client.sent.at(i).request.deadline.value(); };
  EXPECT_EQ(deadline(0), now + 10s);
  EXPECT_EQ(deadline(1), now + 2s);
  EXPECT_EQ(deadline(2), now + 10s);
  EXPECT_EQ(deadline(3), now + 5s);
}

TEST(PostNote, PostsTheMessageUnderAFreshNoteID) {
  FakeClient client;
  // Both calls are identical, so the note ID is the only part of the two targets that may differ.
  // The trailing slash of the path is dropped before "/log".
  ASSERT_TRUE(
      postNote(monitorOf(client, "/api/v1/ping/K/S/"), "R", R"({"b": 1})", "application/json"));
  ASSERT_TRUE(
      postNote(monitorOf(client, "/api/v1/ping/K/S/"), "R", R"({"b": 1})", "application/json"));
  // The group captures the note ID, which must be a version 4 UUID: the third block starts with 4
  // and the fourth with 8, 9, a or b.
  const std::regex shape(
      R"(POST /api/v1/ping/K/S/log\?nid=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})&rid=R)");
  std::smatch first;
  std::smatch second;
  // The match results point into the string they were matched against, so both lines are kept in
  // named variables until the captures are compared.
  const std::string line0 = client.line(0);
  const std::string line1 = client.line(1);
  ASSERT_TRUE(std::regex_match(line0, first, shape)) << line0;
  ASSERT_TRUE(std::regex_match(line1, second, shape)) << line1;
  EXPECT_NE(first[1], second[1]);
  EXPECT_EQ(client.header(0, "Content-Type"), "application/json");
  EXPECT_EQ(client.sent[0].request.body, R"({"b": 1})");
}

// The 409 carries the very text that makes pingContext report a replay. For a note it stays an
// ordinary failure.
TEST(PostNote, TreatsEveryAnswerButTwoHundredAsAFailureWithoutReplay) {
  for (const FakeAnswer& answer :
       {FakeAnswer{201, ""}, FakeAnswer{204, ""},
        FakeAnswer{409, R"({"error":"duplicate heartbeat run transition"})"},
        FakeAnswer{500, ""}}) {
    FakeClient client;
    client.fallback = answer;
    auto result = postNote(monitorOf(client), "R", "x", "text/plain");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "check-in returned HTTP " + std::to_string(answer.status));
    EXPECT_EQ(result.error().status->code, answer.status);
    EXPECT_FALSE(result.error().status->replay);
  }
  FakeClient client;
  // Success depends on the status alone, so a body that is not JSON does no harm.
  client.fallback = {200, "not json at all"};
  EXPECT_TRUE(postNote(monitorOf(client), "R", "x", "text/plain"));
}

TEST(NewRunID, IsARandomVersionFourUUID) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Result<std::string> id = newRunID();
    ASSERT_TRUE(id);
    ASSERT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so a size of 1000 means that no ID came up twice.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tockwell::heartbeat
