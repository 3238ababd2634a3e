/*
 * Tests statusCommand from its argument words to its exit status and both output streams, inside
 * the test process. The fixture's fake serves as the HTTP client and keeps the requests it
 * receives, so a test can check what was printed as well as what was sent, or that nothing was.
 * Two pages with three components are served by default, and tests replace single replies to
 * provoke other results. Exit status 2 stands for bad arguments or settings, found before any
 * request, and 1 for a failed lookup or a failing service.
 */
#include "status/status_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "status/fake_status_client.h"
#include "support/fake_world.h"
#include "support/outcome.h"

namespace tockwell::status {
namespace {

using testing::FakeStatusClient;

// The first two components belong to page 1 and the queue belongs to page 2; tests that search by
// name rely on this split.
constexpr const char* kPage1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPage2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kApi = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kWeb = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kQueue = "bbbbbbbb-0000-4000-8000-000000000001";

// Page 2 has no description, and its title contains angle brackets, an ampersand and quotes. That
// lets the listing tests check how a missing member is shown and how the text and JSON forms
// differ in escaping.
const std::string kListReply = std::string(R"({"pages": [
  {"id": ")") + kPage1 + R"(", "title": "Service status", "description": "All public services",
   "visibility": "public", "publication_state": "published"},
  {"id": ")" + kPage2 + R"(", "title": "Ops <&> \"internal\"", "visibility": "private",
   "publication_state": "draft"}]})";

// The source for "elsewhere" matches none of the page's components: the text form leaves it out,
// while --json still has it. The maintenance end has both a fraction and an offset, so
// 12:00:00.750+02:00 must be shown as 10:00:00Z.
const std::string kPage1Reply =
    std::string(R"({"page": {"id": ")") + kPage1 +
    R"(", "title": "Service status", "description": "All public services",
   "visibility": "public", "publication_state": "published"},
 "components": [{"id": ")" +
    kApi + R"(", "name": "Customer API", "effective_status": "operational"},
                {"id": ")" +
    kWeb + R"(", "name": "Web", "effective_status": "degraded"}],
 "sources": [{"component_id": ")" +
    kApi + R"(", "service_id": "s-api", "enabled": true,
              "minimum_severity": "critical", "debounce_seconds": 60},
             {"component_id": "elsewhere", "service_id": "s-orphan", "enabled": true,
              "minimum_severity": "info", "debounce_seconds": 1},
             {"component_id": ")" +
    kWeb + R"(", "service_id": "s-web", "enabled": false,
              "minimum_severity": "warning", "debounce_seconds": 0}],
 "maintenance": [{"id": "m1", "component_id": ")" +
    kApi + R"(", "service_id": "s-api",
                  "starts_at": "2024-05-01T11:30:00+02:00",
                  "ends_at": "2024-05-01T12:00:00.750+02:00"}]})";

// Has neither "sources" nor "maintenance", which the JSON output then writes as null and not as
// empty arrays.
const std::string kPage2Reply = std::string(R"({"page": {"id": ")") + kPage2 +
                                R"(", "title": "Ops <&> \"internal\"", "visibility": "private",
   "publication_state": "draft"},
 "components": [{"id": ")" + kQueue +
                                R"(", "name": "Queue", "effective_status": "operational"}]})";

// Joins the parts without escaping, which is enough here because the IDs contain only hex digits
// and hyphens.
std::string pagePathOf(const std::string& id, const std::string& action) {
  return "/v1/tenant/status-pages/" + id + "/" + action;
}

// Each test starts with the same three GET replies and valid settings. Registering a path again
// replaces its reply, and recorded requests add up over all runs within one test.
class StatusCommand : public ::testing::Test {
 protected:
  StatusCommand() {
    service.on("GET", "/v1/tenant/status-pages/", {200, kListReply});
    service.on("GET", pagePathOf(kPage1, "describe"), {200, kPage1Reply});
    service.on("GET", pagePathOf(kPage2, "describe"), {200, kPage2Reply});
    // Filled in the constructor body, since the URL comes from the fake service's own origin.
    env = {"TOCKWELL_API_URL=" + service.origin(), "TOCKWELL_API_TOKEN=tok"};
  }

  using Outcome = tockwell::testing::Outcome;

  // Builds a new world from the current value of env, so a test can assign env between two runs
  // and the next run sees the change. The service is passed as the HTTP client.
  Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    tockwell::testing::FakeWorld world(env);
    const int status = statusCommand(args, world, service, out, err);
    return {status, out.str(), err.str()};
  }

  // The body of the one pause or resume request sent.
  std::string changeBody() const {
    // Can't be mistaken for a real body: a resume of a whole page sends "{}", and this value means
    // that no change was sent at all.
    std::string body = "<none>";
    for (const auto& seen : service.requests()) {
      // Later requests overwrite earlier ones, so after several runs the newest change is
      // returned. The loops that run one command after another depend on this.
      if (seen.method == "POST") body = seen.body;
    }
    return body;
  }

  FakeStatusClient service;
  EnvList env;
};

TEST_F(StatusCommand, PrintsHelp) {
  // No words at all is a request for help, not an error: the text goes to standard output and the
  // status is 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, statusHelpText());
    EXPECT_EQ(outcome.err, "");
  }
  const std::string_view help = statusHelpText();
  EXPECT_TRUE(
      help.starts_with("Manage status pages and planned component maintenance.\n\nUsage:\n"
                       "  tockwell status list"));
  EXPECT_NE(help.find("  tockwell status pause PAGE_OR_COMPONENT [--page PAGE] [--for 30m]"),
            std::string_view::npos);
  EXPECT_TRUE(service.requests().empty());
}

// Words are checked from left to right, and only then is the command as a whole judged. A missing
// option value is noticed before the question whether the option fits the command, so "describe
// Web --reason" lacks a value while "describe Web --reason x" is refused as pause only. A target
// made of blanks, Unicode spaces included, counts as none. An empty word after a target is still
// one word too many.
TEST_F(StatusCommand, RefusesBadArgumentsBeforeSendingAnything) {
  const std::string unknown = "tockwell: unknown status command; use 'tockwell status --help'\n";
  const std::string noValue = "tockwell: option requires a value\n";
  const std::string pauseOnly = "tockwell: --for and --reason apply only to pause\n";
  const std::string badFor = "tockwell: --for must be 1m through 24h, in whole seconds\n";
  const std::string notOne = "tockwell: expected one page or component; quote names with spaces\n";
  const std::string invalid = "tockwell: invalid status command; use 'tockwell status --help'\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"List"}, unknown},
      {{"help", "list"}, unknown},
      {{"--json", "list"}, unknown},
      {{"list", "--help"}, notOne},
      {{"list", "Web"}, invalid},
      {{"list", "--page", "Service status"}, invalid},
      {{"list", "--for", "1m"}, pauseOnly},
      {{"describe"}, invalid},
      {{"describe", "   "}, invalid},
      {{"describe", "\u00a0\u3000"}, invalid},
      {{"describe", "Web", "Other"}, notOne},
      {{"describe", "Web", ""}, notOne},
      {{"describe", "-x"}, notOne},
      {{"describe", "Web", "--page"}, noValue},
      {{"describe", "Web", "--reason", "x"}, pauseOnly},
      {{"describe", "Web", "--reason"}, noValue},
      {{"resume", "Web", "--for", "10m"}, pauseOnly},
      {{"resume", "Web", "--for"}, noValue},
      {{"pause", "Web", "--for"}, noValue},
      {{"pause", "Web", "--reason", std::string(1001, 'r')}, invalid},
      {{"pause", "Web", "--for", "1m", "--for", "59s"}, badFor},
      // The first error met from the left decides, before the completeness check.
      {{"describe", "--reason", "x", "--bogus"}, pauseOnly},
      {{"describe", "--bogus", "--reason", "x"}, notOne},
      {{"pause", "--for", "0", "a", "b"}, badFor},
      {{"pause", "a", "b", "--for", "0"}, notOne},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    std::string shown;
    // Cuts each word to 20 characters, so the 1001-character reason doesn't fill the failure
    // message.
    for (const auto& word : c.args) shown += "[" + word.substr(0, 20) + "]";
    EXPECT_EQ(outcome.status, 2) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  // 59s is just below the minimum and 24h1s, 86401 seconds, just above the maximum. 90.5s and
  // 1m0.5s lie within the range but are not whole seconds, and 1.5 has no unit. The pause test
  // below accepts 1.5h, because that is 5400 whole seconds.
  for (const char* length :
       {"59s", "0", "-5m", "-1h", "24h1s", "90.5s", "1m0.5s", "1.5", "abc", ""}) {
    const Outcome outcome = run({"pause", "Web", "--for", length});
    EXPECT_EQ(outcome.status, 2) << length;
    EXPECT_EQ(outcome.err, badFor) << length;
  }
  // One check at the end covers all the runs above, as they share the service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StatusCommand, RefusesBadAPISettingsBeforeSendingAnything) {
  // A path after the origin makes the URL invalid, although the host and port are those of the
  // running service.
  env = {"TOCKWELL_API_URL=" + service.origin() + "/api", "TOCKWELL_API_TOKEN=tok"};
  Outcome outcome = run({"list"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(
      outcome.err,
      "tockwell: TOCKWELL_API_URL must be an API origin without credentials, path or query\n");

  env = {"TOCKWELL_API_URL=" + service.origin()};
  outcome = run({"describe", "Web"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "tockwell: a valid tenant API token is required\n");

  // Argument errors come first.
  outcome = run({"describe"});
  EXPECT_EQ(outcome.err, "tockwell: invalid status command; use 'tockwell status --help'\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StatusCommand, ListsPagesAsTextAndJSON) {
  // An empty --page counts as not given; with a real value, list refuses the option.
  Outcome outcome = run({"list", "--page", ""});
  EXPECT_EQ(outcome.status, 0);
  // The text form separates the columns with tabs, prints titles unescaped and leaves out the
  // description.
  EXPECT_EQ(outcome.out, std::string(kPage1) + "\tService status\tpublic\tpublished\n" + kPage2 +
                             "\tOps <&> \"internal\"\tprivate\tdraft\n");
  EXPECT_EQ(outcome.err, "");

  outcome = run({"list", "--json", "--json"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string(R"({
  "pages": [
    {
      "id": ")") + kPage1 + R"(",
      "title": "Service status",
      "description": "All public services",
      "visibility": "public",
      "publication_state": "published"
    },
    {
      "id": ")" + kPage2 + R"(",
      "title": "Ops \u003c\u0026\u003e \"internal\"",
      "description": "",
      "visibility": "private",
      "publication_state": "draft"
    }
  ]
}
)");

  // A reply without "pages" is not an error. JSON output keeps the difference between a missing
  // and an empty list by writing null, while the text form prints nothing.
  service.on("GET", "/v1/tenant/status-pages/", {200, "{}"});
  outcome = run({"list", "--json"});
  EXPECT_EQ(outcome.out, "{\n  \"pages\": null\n}\n");
  outcome = run({"list"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
}

// A target that matches a page title shows all of that page's components; one that matches a
// component shows the page header and that component only. Both expected outputs are put together
// from the same pieces to make this visible.
TEST_F(StatusCommand, DescribesAPageOrOneComponent) {
  const std::string header = std::string("Service status (") + kPage1 +
                             ") \u2014 public, published\nAll public services\n";
  // The end time is converted to UTC and loses its fraction: 12:00:00.750+02:00 becomes 10:00:00Z.
  const std::string api = std::string("  Customer API (") + kApi +
                          "): operational\n"
                          "    service s-api: enabled=true, minimum=critical, debounce=60s\n"
                          "    paused service s-api until 2024-05-01T10:00:00Z\n";
  const std::string web = std::string("  Web (") + kWeb +
                          "): degraded\n"
                          "    service s-web: enabled=false, minimum=warning, debounce=0s\n";

  Outcome outcome = run({"describe", "Service status"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, header + api + web);

  // --page also accepts a page's ID, and options may stand before the target.
  outcome = run({"describe", "--page", kPage1, "Web"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, header + web);

  // An empty word leaves the target free for a later word; --page takes a value beginning with "-".
  outcome = run({"describe", "", "Queue"});
  // Queue exists only on page 2, so it is found without --page by looking beyond the first page.
  EXPECT_EQ(outcome.out, std::string("Ops <&> \"internal\" (") + kPage2 +
                             ") \u2014 private, draft\n  Queue (" + kQueue + "): operational\n");
  // If "-Ops" were read as an option, this would be a usage error with status 2. Status 1 shows
  // that it was taken as a page name that matches nothing.
  outcome = run({"describe", "Queue", "--page", "-Ops"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tockwell: page or component not found\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(StatusCommand, DescribesAsJSON) {
  const Outcome outcome = run({"describe", "Queue", "--json"});
  EXPECT_EQ(outcome.status, 0);
  // Lists missing from the reply come out as null, in line with the listing, and the missing
  // description as an empty string.
  EXPECT_EQ(outcome.out, std::string(R"({
  "page": {
    "id": ")") + kPage2 + R"(",
    "title": "Ops \u003c\u0026\u003e \"internal\"",
    "description": "",
    "visibility": "private",
    "publication_state": "draft"
  },
  "components": [
    {
      "id": ")" + kQueue + R"(",
      "name": "Queue",
      "effective_status": "operational"
    }
  ],
  "sources": null,
  "maintenance": null
}
)");
  // The full description, not only the matched component.
  EXPECT_NE(run({"describe", "Web", "--json"}).out.find("s-orphan"), std::string::npos);
}

// The body names a component only when the target is one; for a page, component_id is left out.
// Without --for the length is 1800 seconds, and a missing reason is sent as an empty string. When
// an option is repeated the last value counts, so 90s followed by 24h gives 86400. 1440m is that
// same upper limit in another unit, and a reason of 1000 characters is the longest accepted.
TEST_F(StatusCommand, PausesAComponentOrAPage) {
  const std::string pause = pagePathOf(kPage1, "pause");
  service.on("POST", pause, {200, kPage1Reply});
  const std::string api = kApi;
  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"pause", "Customer API"},
       R"({"component_id":")" + api + R"(","duration_seconds":1800,"reason":""})"},
      {{"pause", "Service status", "--for", "1m", "--reason", "Reboot <db>"},
       R"({"duration_seconds":60,"reason":"Reboot \u003cdb\u003e"})"},
      {{"pause", "Web", "--for", "60s"},
       std::string(R"({"component_id":")") + kWeb + R"(","duration_seconds":60,"reason":""})"},
      {{"pause", "Web", "--for", "1.5h"},
       std::string(R"({"component_id":")") + kWeb + R"(","duration_seconds":5400,"reason":""})"},
      {{"pause", "Web", "--for", "1440m"},
       std::string(R"({"component_id":")") + kWeb + R"(","duration_seconds":86400,"reason":""})"},
      {{"pause", "--for", "90s", "--for", "24h", "Web", "--reason", "a", "--reason", "b"},
       std::string(R"({"component_id":")") + kWeb + R"(","duration_seconds":86400,"reason":"b"})"},
      {{"pause", "Web", "--reason", std::string(1000, 'r')},
       std::string(R"({"component_id":")") + kWeb + R"(","duration_seconds":1800,"reason":")" +
           std::string(1000, 'r') + "\"}"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args[1] << ": " << outcome.err;
    // The service's record grows with each row, and changeBody picks the newest POST, which is the
    // one from this run.
    EXPECT_EQ(changeBody(), c.body) << c.args[1];
  }
  const auto seen = service.requests();
  EXPECT_EQ(seen.back().target, pause);
  EXPECT_EQ(seen.back().header("Content-Type"), "application/json");
}

TEST_F(StatusCommand, ResumesAComponentOrAPage) {
  service.on("POST", pagePathOf(kPage1, "resume"), {200, kPage1Reply});
  EXPECT_EQ(run({"resume", "Service status"}).status, 0);
  // Resuming a page has nothing to name, so the body is an empty object and not an empty string.
  EXPECT_EQ(changeBody(), "{}");
  // The option after the target narrows the search to that page and leaves no trace in the body.
  EXPECT_EQ(run({"resume", "Web", "--page", "Service status"}).status, 0);
  EXPECT_EQ(changeBody(), std::string(R"({"component_id":")") + kWeb + R"("})");
}

TEST_F(StatusCommand, ShowsTheReplyOverTheDescription) {
  // The reply carries only the new maintenance; everything else comes from the describe reply.
  service.on("POST", pagePathOf(kPage1, "pause"),
             {200, std::string(R"({"maintenance": [{"component_id": ")") + kWeb +
                       R"(", "service_id": "s-web", "ends_at": "2024-05-01T23:30:00-01:00"}]})"});
  // The end time crosses midnight on conversion: 23:30 at -01:00 on May 1 is 00:30 UTC on May 2.
  // Only Web is listed because the target was a component, and its source line comes from the
  // earlier describe reply.
  const Outcome outcome = run({"pause", "Web"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string("Service status (") + kPage1 +
                             ") \u2014 public, published\nAll public services\n  Web (" + kWeb +
                             "): degraded\n"
                             "    service s-web: enabled=false, minimum=warning, debounce=0s\n"
                             "    paused service s-web until 2024-05-02T00:30:00Z\n");
}

// 23:59:59-05:00 on the last day of 9999 is 04:59:59 UTC in year 10000, so the offset stays.
// 18:59:59-05:00 is 23:59:59 UTC, the last second that still fits. Midnight at +01:00 on the first
// day of year 0 is 23:00 UTC in the year before, and the offset stays again.
TEST_F(StatusCommand, ShowsMaintenanceEndingAtTheEdgesOfTheCalendar) {
  // Valid end times whose UTC instant falls in year 10000 or -1: the text form keeps the received
  // offset (there is no four-digit UTC form), --json writes them as received.
  const struct {
    const char* endsAt;
    const char* text;
  } cases[] = {
      {"9999-12-31T23:59:59-05:00", "9999-12-31T23:59:59-05:00"},
      {"9999-12-31T18:59:59-05:00", "9999-12-31T23:59:59Z"},
      {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00+01:00"},
  };
  for (const auto& c : cases) {
    // Replaces the page's description for each row. It has no sources, so the maintenance line is
    // the only one under the component.
    service.on("GET", pagePathOf(kPage1, "describe"),
               {200, std::string(R"({"page": {"id": ")") + kPage1 +
                         R"(", "title": "Service status"}, "components": [{"id": ")" + kWeb +
                         R"(", "name": "Web"}], "maintenance": [{"component_id": ")" + kWeb +
                         R"(", "service_id": "s-web", "ends_at": ")" + c.endsAt + R"("}]})"});
    const Outcome text = run({"describe", "Web"});
    EXPECT_EQ(text.status, 0) << c.endsAt << ": " << text.err;
    // The line end is part of the search, so a time followed by an unexpected offset or fraction
    // does not match.
    EXPECT_NE(text.out.find(std::string("    paused service s-web until ") + c.text + "\n"),
              std::string::npos)
        << text.out;
    const Outcome json = run({"describe", "Web", "--json"});
    EXPECT_EQ(json.status, 0) << c.endsAt << ": " << json.err;
    EXPECT_NE(json.out.find(std::string("\"ends_at\": \"") + c.endsAt + "\""), std::string::npos)
        << json.out;
  }
}

TEST_F(StatusCommand, PrintsNothingOnStandardOutputWhenAChangeFails) {
  // Here the lookup by name succeeds and only the change itself fails. Output printed before the
  // change was confirmed would show up on standard output. The 500 reply carries a usable body,
  // which must be ignored.
  service.on("POST", pagePathOf(kPage1, "pause"), {500, kPage1Reply});
  service.on("POST", pagePathOf(kPage1, "resume"), {200, "not json"});
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"pause", "Web", "--json"}, "tockwell: status API returned HTTP 500\n"},
           {{"resume", "Web"}, "tockwell: status API response is invalid\n"},
       }) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1) << args[0];
    EXPECT_EQ(outcome.out, "") << args[0];
    EXPECT_EQ(outcome.err, err) << args[0];
  }
}

TEST_F(StatusCommand, FailsWithStatusOneWhenTheServiceFails) {
  EXPECT_EQ(run({"describe", "Nothing"}).err, "tockwell: page or component not found\n");
  EXPECT_EQ(run({"describe", "Nothing"}).status, 1);
  // From here on the page list itself is refused. describe fails with the same message as list,
  // because it needs the page list to find its target.
  service.on("GET", "/v1/tenant/status-pages/", {401, ""});
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"list", "--json"}, {"describe", "Web"}}) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1) << args[0];
    EXPECT_EQ(outcome.out, "") << args[0];
    EXPECT_EQ(outcome.err, "tockwell: status API returned HTTP 401\n") << args[0];
  }
}

}  // namespace
}  // namespace tockwell::status
