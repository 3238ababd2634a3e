/*
 * Drives the tenant status client at three depths. The first tests build a statusAPI from an
 * environment list alone and look at the origin, the token or the error text, with nothing sent.
 * The StatusRequest fixture then joins a real HTTP client to a local fake service, so that
 * headers, bodies, redirects, size limits and JSON checks pass over an actual connection. The
 * deadline test swaps in a fake clock and a recording client, because exact times can't be checked
 * against real ones. Expected messages are written out in full here, so rewording an error in the
 * client means changing these strings too.
 */
#include "status/status_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fake_status_api.h"
#include "heartbeat/fake_client.h"
#include "support/fake_world.h"
#include "support/host_forms.h"
#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace tockwell::status {
namespace {

using testing::FakeStatusAPI;
using testing::TempDir;

// Fills the client parameter of newStatusAPI; a send that happened by mistake would come back as
// an error rather than reach a network.
class NoClient final : public http::Client {
 public:
  Result<http::Response> send(const http::Request&) override { return Error{"unused"}; }
};

// The settings alone: the API returned must not send (its client and world are gone).
Result<statusAPI> settings(const EnvList& env) {
  tockwell::testing::FakeWorld world(env);
  NoClient shared;
  return newStatusAPI(world, shared);
}

// Folds success into an empty string, so one EXPECT_EQ checks both whether the settings were
// accepted and which message refused them.
std::string errorOf(const EnvList& env) {
  const Result<statusAPI> api = settings(env);
  return api ? "" : api.error().text;
}

constexpr const char* kOriginError =
    "TOCKWELL_API_URL must be an API origin without credentials, path or query";
constexpr const char* kHttpsError = "API origin requires HTTPS";
constexpr const char* kTokenError = "a valid tenant API token is required";

TEST(NewStatusAPI, TakesTheOriginFromTheEnvironment) {
  const struct {
    std::string url;
    std::string error;   // empty: accepted
    std::string origin;  // when accepted
  } cases[] = {
      {"", "", std::string(kDefaultAPIOrigin)},
      {"https://api.example.test", "", "https://api.example.test"},
      {"https://api.example.test/", "", "https://api.example.test"},
      {"https://api.example.test:8443/", "", "https://api.example.test:8443"},
      {"HTTPS://api.example.test", "", "HTTPS://api.example.test"},
      {"http://localhost", "", "http://localhost"},
      {"http://localhost:8080/", "", "http://localhost:8080"},
      {"http://127.0.0.1", "", "http://127.0.0.1"},
      {"http://127.8.9.10:9", "", "http://127.8.9.10:9"},
      {"http://[::1]", "", "http://[::1]"},
      {"http://[::1]:9/", "", "http://[::1]:9"},
      {"http://[::ffff:127.0.0.1]:9", "", "http://[::ffff:127.0.0.1]:9"},
      {"https://api.example.test/api", kOriginError, ""},
      {"https://api.example.test//", kOriginError, ""},
      {"https://api.example.test/?x=1", kOriginError, ""},
      {"https://api.example.test/#top", kOriginError, ""},
      {"https://api.example.test?", kOriginError, ""},
      {"https://api.example.test#", kOriginError, ""},
      {"https://user@api.example.test", kOriginError, ""},
      {"https://user:pw@api.example.test", kOriginError, ""},
      {"https://", kOriginError, ""},
      {"https:api.example.test", kOriginError, ""},
      {"api.example.test", kOriginError, ""},
      {"https://api.example.test\n", kOriginError, ""},
      {"http://api.example.test", kHttpsError, ""},
      {"http://LOCALHOST", kHttpsError, ""},
      {"http://localhost.", kHttpsError, ""},
      {"http://128.0.0.1", kHttpsError, ""},
      {"http://[::2]", kHttpsError, ""},
      {"ftp://api.example.test", kHttpsError, ""},
  };
  for (const auto& c : cases) {
    // The token is valid in each row, so a refusal can only come from the URL. The first row sets
    // the variable to an empty value, which selects the default origin just as leaving it out
    // would.
    const Result<statusAPI> api = settings({"TOCKWELL_API_URL=" + c.url, "TOCKWELL_API_TOKEN=t"});
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the lines below reach into the result and need a value
      // there.
      ASSERT_TRUE(api.ok()) << c.url << ": " << api.error().text;
      EXPECT_EQ(api->origin, c.origin) << c.url;
      EXPECT_NE(api->client, nullptr);
    } else {
      ASSERT_FALSE(api.ok()) << c.url;
      EXPECT_EQ(api.error().text, c.error) << c.url;
    }
  }
}

// Every host form: accepted as an HTTPS origin; over plain http only a loopback address is.
TEST(NewStatusAPI, JudgesEveryHostFormOfTheOrigin) {
  for (const auto& form : tockwell::testing::kHostForms) {
    SCOPED_TRACE(form.authority);
    const std::string https = std::string("https://") + form.authority;
    const std::string http = std::string("http://") + form.authority;
    // A null host marks an authority that is refused outright. It is tried with https only,
    // because the origin check fails whatever the scheme.
    if (form.host == nullptr) {
      EXPECT_EQ(errorOf({"TOCKWELL_API_URL=" + https, "TOCKWELL_API_TOKEN=t"}), kOriginError);
      continue;
    }
    // The same authority is judged under both schemes, so the scheme is the only difference
    // between the two results: https takes any host that parses, http only a loopback one.
    EXPECT_EQ(errorOf({"TOCKWELL_API_URL=" + https, "TOCKWELL_API_TOKEN=t"}), "");
    EXPECT_EQ(errorOf({"TOCKWELL_API_URL=" + http, "TOCKWELL_API_TOKEN=t"}),
              form.loopback ? "" : kHttpsError);
  }
}

// Both orders are tried, so neither "the first entry wins" nor "one bad entry spoils the list"
// could pass: bad then good is accepted, good then bad is refused.
TEST(NewStatusAPI, TheLastEntryOfAVariableCounts) {
  EXPECT_EQ(errorOf({"TOCKWELL_API_URL=http://example.test", "TOCKWELL_API_URL=http://[::1]",
                     "TOCKWELL_API_TOKEN=t"}),
            "");
  EXPECT_EQ(errorOf({"TOCKWELL_API_URL=http://[::1]", "TOCKWELL_API_URL=http://example.test",
                     "TOCKWELL_API_TOKEN=t"}),
            kHttpsError);
  // Names are matched with their case; an empty value counts as unset.
  EXPECT_EQ(errorOf({"tockwell_api_token=t"}), kTokenError);
  // The later empty entry hides the usable "t" before it; the lookup does not fall back to an
  // earlier value.
  EXPECT_EQ(errorOf({"TOCKWELL_API_TOKEN=t", "TOCKWELL_API_TOKEN="}), kTokenError);
}

// Each environment has more than one fault, and the message shows which check ran first. The first
// one also names two token sources, which has an error of its own, yet the path "/x" in the URL is
// what gets reported.
TEST(NewStatusAPI, ChecksTheOriginBeforeTheToken) {
  EXPECT_EQ(errorOf({"TOCKWELL_API_URL=https://h/x", "TOCKWELL_API_TOKEN=t",
                     "TOCKWELL_API_TOKEN_FILE=/nonexistent"}),
            kOriginError);
  EXPECT_EQ(errorOf({"TOCKWELL_API_URL=http://h", "TOCKWELL_API_TOKEN="}), kHttpsError);
}

// A token from the variable is not trimmed: outer spaces are kept, and a line break is refused
// instead of removed. The limit is 4096 bytes, with 4096 accepted and 4097 refused. A token read
// from a file is treated differently, as the next test shows.
TEST(NewStatusAPI, TakesTheTokenFromTheVariableAsItIs) {
  const struct {
    std::string token;
    bool accepted;
  } cases[] = {
      {"t", true},
      {" spaced token ", true},
      {std::string(4096, 'k'), true},
      {std::string(4097, 'k'), false},
      {"token\n", false},
      {"tok\ren", false},
  };
  for (const auto& c : cases) {
    const Result<statusAPI> api = settings({"TOCKWELL_API_TOKEN=" + c.token});
    // The size is printed instead of the token, which keeps a failure on the long rows readable.
    EXPECT_EQ(api.ok(), c.accepted) << c.token.size();
    if (api) {
      EXPECT_EQ(api->token, c.token);
    } else {
      EXPECT_EQ(api.error().text, kTokenError);
    }
  }
  // With nothing set the default origin passes, so the missing token is the first thing to fail.
  EXPECT_EQ(errorOf({}), kTokenError);
}

// Three kinds of refusal are told apart: the path is not a private regular file, the content is
// too large, or the content was read but makes no valid token. Mode 0640 is already too open, as
// the group may read it.
TEST(NewStatusAPI, ReadsOnlyAPrivateRegularTokenFile) {
  TempDir dir;
  const std::string good = dir.write("good", "\t secret-token \r\n", 0600);
  dir.write("open", "secret-token", 0640);
  dir.write("large", std::string(4097, 'k'), 0600);
  // 4094 characters plus CR and LF make a file of exactly 4096 bytes, which is accepted; the
  // 4097-byte file above is refused as too large and not as a bad token.
  dir.write("exact", std::string(4094, 'k') + "\r\n", 0600);
  dir.write("blank", " \n", 0600);
  // The length 6 is given explicitly because a string built from the bare literal would end at the
  // NUL and hold only "tok".
  dir.write("nul", std::string("tok\0en", 6), 0600);
  // The link leads to the acceptable file, so its refusal is due to being a link and not to what
  // it points at.
  ASSERT_EQ(::symlink(good.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none exists here. Code
  // that opened the path that way before checking its type would hang on this row.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  constexpr const char* kPrivate = "API token file must be a private regular file";
  constexpr const char* kUnreadable = "API token file cannot be read or is too large";
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {"good", ""},           {"exact", ""},        {"open", kPrivate},    {"link", kPrivate},
      {"dir", kPrivate},      {"fifo", kPrivate},   {"missing", kPrivate}, {"large", kUnreadable},
      {"blank", kTokenError}, {"nul", kTokenError},
  };
  for (const auto& c : cases) {
    const Result<statusAPI> api = settings({"TOCKWELL_API_TOKEN_FILE=" + (dir / c.file)});
    EXPECT_EQ(api ? "" : api.error().text, c.error) << c.file;
  }
  // Tabs, spaces and line ends are trimmed from both ends of the file's content, so a file written
  // by an editor or by echo works.
  EXPECT_EQ(settings({"TOCKWELL_API_TOKEN_FILE=" + good})->token, "secret-token");
  // Both sources: refused before the file is looked at.
  EXPECT_EQ(errorOf({"TOCKWELL_API_TOKEN=t", "TOCKWELL_API_TOKEN_FILE=" + (dir / "missing")}),
            "choose one API token source");
}

// A slash in an ID has to become %2F, or the ID would spread over two path segments and address
// another route. Letters, digits and the characters in the second ID pass through unchanged.
// Everything in the third ID is escaped byte by byte, so the two UTF-8 bytes of one accented
// letter turn into %C3%A9.
TEST(StatusPagePath, EscapesThePageIDAsOneSegment) {
  EXPECT_EQ(pagePath("0f8fad5b-d9cb-469f-a165-70867728950e", "describe"),
            "/v1/tenant/status-pages/0f8fad5b-d9cb-469f-a165-70867728950e/describe");
  EXPECT_EQ(pagePath("aZ09-._~$&+:=@", "pause"), "/v1/tenant/status-pages/aZ09-._~$&+:=@/pause");
  EXPECT_EQ(pagePath("/a b%?#!'()*,;[]\x7f\xc3\xa9", "resume"),
            "/v1/tenant/status-pages/%2Fa%20b%25%3F%23%21%27%28%29%2A%2C%3B%5B%5D%7F%C3%A9/resume");
}

// Holds what a statusAPI needs while it sends: the service, the world and the client. A test
// registers replies on the service, calls connect once, and then makes requests through the API it
// returns.
class StatusRequest : public ::testing::Test {
 protected:
  statusAPI connect(const std::string& origin) {
    // Kept in a member because the returned API goes on using the world after this function ends.
    // A second call would replace it under an API handed out earlier. The space inside the token
    // lets a test see that the header carries it unchanged.
    world = systemWorld({"TOCKWELL_API_URL=" + origin, "TOCKWELL_API_TOKEN=tok en"});
    Result<statusAPI> api = newStatusAPI(*world, *client);
    // EXPECT, since gtest's ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(api.ok());
    return std::move(api).value();
  }

  // For tests that care only about the outcome: the parsed list is thrown away and success becomes
  // an empty string.
  std::string get(const statusAPI& api, const std::string& path) {
    statusPageList list;
    const Status status = api.get(path, list);
    return status ? "" : status.error().text;
  }

  FakeStatusAPI service;
  // After the service, so that the client and its kept connection go first: a server stopped
  // with a connection open waits for it to idle out.
  std::unique_ptr<World> world;
  std::unique_ptr<http::Client> client = http::makeClient({});
};

TEST_F(StatusRequest, SendsTheHeadersAndTheBody) {
  // Registered under the escaped path, because the service compares the target as it arrived,
  // without decoding it.
  service.on("POST", "/v1/tenant/status-pages/%2Fp%20/resume", {200, R"({"page": {"id": "x"}})"});
  service.on("GET", "/v1/tenant/status-pages/", {200, R"({"pages": []})"});
  // The extra slash must be gone before paths are appended, otherwise the targets checked below
  // would begin with two slashes.
  const statusAPI api = connect(service.origin() + "/");

  statusDescription description;
  ASSERT_TRUE(api.post(pagePath("/p ", "resume"), statusResumeRequest{"c1"}, description));
  EXPECT_EQ(description.Page.ID, "x");
  statusPageList list;
  ASSERT_TRUE(api.get(kPagesPath, list));
  // The list is optional, and an empty array must still count as present; only a missing one
  // leaves it unset.
  EXPECT_TRUE(list.Pages.has_value());

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/tenant/status-pages/%2Fp%20/resume");
  EXPECT_EQ(seen[0].body, R"({"component_id":"c1"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok en");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok en");
  // A GET has no body, so it declares no content type.
  EXPECT_FALSE(seen[1].headers.count("Content-Type"));
}

TEST_F(StatusRequest, ReportsEachKindOfFailedAnswer) {
  service.on("GET", "/moved", {302, "", {}, "/ok"});
  service.on("GET", "/gone", {301, "", {}, "/ok"});
  service.on("GET", "/ok", {200, R"({"pages": []})"});
  // The body is a valid list on purpose: the status code alone must decide the failure.
  service.on("GET", "/broken", {500, R"({"pages": []})"});
  // 204 passes the status check, but an empty body is not JSON, so the answer is reported as
  // invalid.
  service.on("GET", "/empty", {204, ""});
  service.on("GET", "/garbage", {200, R"({"pages": [)"});
  service.on("GET", "/trailing", {200, R"({"pages": []} [])"});
  // The NUL is appended as a separate character so that it stays in the body. A parser that
  // stopped there would see a complete, valid list and accept it.
  service.on("GET", "/nul", {200, std::string(R"({"pages": []})") + '\0' + R"( {"pages": 5} x)"});
  service.on("GET", "/wrong", {200, R"({"pages": [{"id": 1}]})"});
  const statusAPI api = connect(service.origin());

  EXPECT_EQ(get(api, "/moved"), "status API returned HTTP 302");
  EXPECT_EQ(get(api, "/gone"), "status API returned HTTP 301");
  // No reply is registered for this path, so the service answers 404 itself.
  EXPECT_EQ(get(api, "/missing"), "status API returned HTTP 404");
  EXPECT_EQ(get(api, "/broken"), "status API returned HTTP 500");
  EXPECT_EQ(get(api, "/empty"), "status API response is invalid");
  EXPECT_EQ(get(api, "/garbage"), "status API response is invalid");
  EXPECT_EQ(get(api, "/trailing"), "status API response is invalid");
  EXPECT_EQ(get(api, "/nul"), "status API response is invalid");
  EXPECT_EQ(get(api, "/wrong"), "status API response is invalid");
  // Has to run before the direct request for "/ok" below, which would put that target into the
  // record and fail the check.
  for (const auto& seen : service.requests()) EXPECT_NE(seen.target, "/ok") << "redirect followed";
  EXPECT_EQ(get(api, "/ok"), "");
}

TEST_F(StatusRequest, BoundsTheReplyAtOneMebibyte) {
  const std::string head = R"({"pages": [], "padding": ")";
  const std::string tail = "\"}";
  // The opening part has 26 bytes and the end 2, so 1048548 filler characters bring the reply to
  // exactly 1048576 bytes.
  const std::string exact = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 1048576u);
  service.on("GET", "/exact", {200, exact});
  // One more "x" inside the padding string makes 1048577 bytes and still valid JSON, so only the
  // size can be the reason for refusing it.
  service.on("GET", "/over", {200, exact.substr(0, head.size()) + "x" + exact.substr(head.size())});
  const statusAPI api = connect(service.origin());
  EXPECT_EQ(get(api, "/exact"), "");
  EXPECT_EQ(get(api, "/over"), "status API response is unreadable or too large");
}

// Members the client does not read are ignored whatever they hold, however deep or large; members
// it reads keep their checks; and a reply that is itself such a value is invalid, not a crash.
TEST_F(StatusRequest, IgnoresWhatUnreadMembersHold) {
  const statusAPI api = connect(service.origin());
  // Each value is placed in the reply twice, once at the top and once inside a page, so the
  // argument is half of the reply limit.
  for (const tockwell::testing::HostileValue& value :
       tockwell::testing::hostileValues(1048576 / 2)) {
    SCOPED_TRACE(value.name);
    service.on("GET", "/list",
               {200, R"({"x": )" + value.json + R"(, "pages": [{"id": "p1", "stats": )" +
                         value.json + "}]}"});
    statusPageList list;
    const Status status = api.get("/list", list);
    ASSERT_TRUE(status) << status.error().text;
    ASSERT_EQ(items(list.Pages).size(), 1u);
    EXPECT_EQ(items(list.Pages)[0].ID, "p1");

    // A reply that is itself such a value: an object of unknown members, or no object at all.
    service.on("GET", "/bare", {200, value.json});
    EXPECT_EQ(get(api, "/bare"), value.json[0] == '{' ? "" : "status API response is invalid");
  }
  // Here the numbers sit in members that are read. A title must be a string, so a number is the
  // wrong type; debounce_seconds does take numbers, so there the value itself has to be refused.
  for (const std::string& number : tockwell::testing::hugeNumbers()) {
    SCOPED_TRACE(number);
    service.on("GET", "/read", {200, R"({"pages": [{"id": "p1", "title": )" + number + "}]}"});
    EXPECT_EQ(get(api, "/read"), "status API response is invalid");
    service.on("GET", "/describe", {200, R"({"sources": [{"debounce_seconds": )" + number + "}]}"});
    statusDescription description;
    const Status status = api.get("/describe", description);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "status API response is invalid");
  }
}

// Each exchange ends within 5 s on the world's clock; the client keeps a deadline it is given.
TEST(StatusRequestDeadline, BoundsEachExchangeOnTheWorldsClock) {
  tockwell::testing::FakeWorld world(
      {"TOCKWELL_API_URL=https://status.example", "TOCKWELL_API_TOKEN=t"});
  heartbeat::testing::FakeClient client;
  client.fallback = heartbeat::testing::transportFailure("request timed out");
  const Result<statusAPI> api = newStatusAPI(world, client);
  ASSERT_TRUE(api.ok());
  // Moves the clock after the API was built. A deadline fixed at construction would now be almost
  // an hour in the past, so the check below shows that it is worked out for each request.
  world.advance(std::chrono::hours(1));
  statusPageList list;
  const Status listed = api->get(kPagesPath, list);
  ASSERT_FALSE(listed.ok());
  // The client's own text, "request timed out", is replaced by one general message for transport
  // failures.
  EXPECT_EQ(listed.error().text, "status API request failed");
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].request.deadline.value(), world.now() + std::chrono::seconds(5));
}

TEST(StatusRequestTransport, ReportsAServiceThatCannotBeReached) {
  std::string origin;
  {
    // Started only to obtain an origin, then stopped at the end of the block, so the connection
    // attempt below finds nothing listening there.
    FakeStatusAPI closed;
    origin = closed.origin();
  }
  const std::unique_ptr<World> world =
      systemWorld({"TOCKWELL_API_URL=" + origin, "TOCKWELL_API_TOKEN=t"});
  const std::unique_ptr<http::Client> client = http::makeClient({});
  const Result<statusAPI> api = newStatusAPI(*world, *client);
  ASSERT_TRUE(api.ok());
  statusPageList list;
  const Status status = api->get(kPagesPath, list);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "status API request failed");
}

}  // namespace
}  // namespace tockwell::status
