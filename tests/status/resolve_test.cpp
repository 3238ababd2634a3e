/*
 * Checks how a target given as text is resolved to one page or component, using the real HTTP
 * client against a local scripted server. The fixture supplies the page list directly and scripts
 * one describe reply per page. Tests alter the list or a reply, call resolve(), which turns the
 * outcome into a single string, and may then read described() to see which pages were asked for
 * and in what order.
 */
#include "status/resolve.h"

#include <gtest/gtest.h>

#include "fake_status_api.h"

namespace tockwell::status {
namespace {

using testing::FakeStatusAPI;

constexpr const char* kPage1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPage2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kPage3 = "{33333333-3333-4333-8333-333333333333}";  // braced, still valid
// The braces travel percent-encoded, and the fake server matches the target as sent, so
// describePath(kPage3) would not find this reply.
constexpr const char* kPage3Path =
    "/v1/tenant/status-pages/%7B33333333-3333-4333-8333-333333333333%7D/describe";
constexpr const char* kApi1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kWeb = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kApi2 = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kCheckout = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kQueue = "cccccccc-0000-4000-8000-000000000001";

// Inserts the id without encoding it, so it suits ids made of hex digits and hyphens.
std::string describePath(const std::string& id) {
  return "/v1/tenant/status-pages/" + id + "/describe";
}

// The values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
std::string component(const std::string& id, const std::string& name) {
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "effective_status": "operational"})";
}

std::string description(const std::string& pageID, const std::string& components) {
  return R"({"page": {"id": ")" + pageID + R"("}, "components": [)" + components + "]}";
}

// The data is built for ambiguity: two pages share the title "Service status", and both have a
// component named "Customer API". "Web", "Checkout" and "Queue" each occur once, and so does the
// title "Internal".
class ResolveStatusTarget : public ::testing::Test {
 protected:
  ResolveStatusTarget() {
    pages = {{kPage1, "Service status", "", "public", "published"},
             {kPage2, "Service status", "", "public", "draft"},
             {kPage3, "Internal", "", "private", "published"}};
    service.on("GET", describePath(kPage1),
               {200, description(kPage1,
                                 component(kApi1, "Customer API") + "," + component(kWeb, "Web"))});
    service.on("GET", describePath(kPage2),
               {200, description(kPage2, component(kApi2, "Customer API") + "," +
                                             component(kCheckout, "Checkout"))});
    service.on("GET", kPage3Path, {200, description(kPage3, component(kQueue, "Queue"))});
  }

  // Runs for every resolve() call and replaces world each time, while the client and its
  // connection are shared. The settings are passed in explicitly because the server's address is
  // known only at run time.
  statusAPI api() {
    world = systemWorld({"TOCKWELL_API_URL=" + service.origin(), "TOCKWELL_API_TOKEN=t"});
    Result<statusAPI> made = newStatusAPI(*world, *client);
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }

  // "page/component" of the match, or the error text.
  std::string resolve(const std::string& target, const std::string& filter = "") {
    const Result<match> found = resolveStatusTarget(api(), pages, target, filter);
    if (!found) return found.error().text;
    // A matched page leaves the component empty, so its result ends in a slash: kPage1 gives
    // "11111111-1111-4111-8111-111111111111/".
    return found->description.Page.ID + "/" + found->component;
  }

  // Lists the targets in order of arrival. The log is not cleared between calls, so a test that
  // resolves twice sees the requests of both.
  std::vector<std::string> described() const {
    std::vector<std::string> targets;
    for (const auto& seen : service.requests()) targets.push_back(seen.target);
    return targets;
  }

  FakeStatusAPI service;
  // After the service, so that the client and its kept connection go first: a server stopped
  // with a connection open waits for it to idle out.
  std::unique_ptr<World> world;
  std::unique_ptr<http::Client> client = http::makeClient({});
  std::vector<statusPageInfo> pages;
};

constexpr const char* kNotFound = "page or component not found";
constexpr const char* kAmbiguous = "ambiguous page or component; use a UUID or --page";

// "Customer API" alone matches on two pages; the filter kPage1 leaves one match, while the filter
// "Service status" keeps both pages and stays ambiguous. "Internal" is found without a filter but
// not when filtered by its own title. Ids and names are compared as exact text: a trailing space,
// missing hyphens, upper-case letters in an id, or "web" for "Web" find nothing.
TEST_F(ResolveStatusTarget, FindsExactlyOnePageOrComponent) {
  const std::string page1 = kPage1;
  const std::string page3 = kPage3;
  const struct {
    std::string target;
    std::string filter;
    std::string expected;
  } cases[] = {
      {"Internal", "", page3 + "/"},
      {kPage1, "", page1 + "/"},
      {"Web", "", page1 + "/" + kWeb},
      {kApi2, "", std::string(kPage2) + "/" + kApi2},
      {"Customer API", "", kAmbiguous},
      {"Customer API", kPage1, page1 + "/" + kApi1},
      {"Customer API", "Service status", kAmbiguous},
      {"Checkout", "Service status", std::string(kPage2) + "/" + kCheckout},
      {"Service status", "", kAmbiguous},
      {"Internal", "Internal", kNotFound},
      {"Queue", page3, page3 + "/" + kQueue},
      {"11111111-1111-4111-8111-111111111111", "", page1 + "/"},
      {"11111111-1111-4111-8111-111111111111 ", "", kNotFound},
      {"11111111111141118111111111111111", "", kNotFound},
      {"AAAAAAAA-0000-4000-8000-000000000002", "", kNotFound},
      {"web", "", kNotFound},
      {"Web", "No such page", kNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.target, c.filter), c.expected) << c.target << " --page " << c.filter;
  }
}

TEST_F(ResolveStatusTarget, DescribesEveryPageThatPassesTheFilter) {
  EXPECT_EQ(resolve("Internal"), std::string(kPage3) + "/");
  // The title alone identifies the page from the list, yet all three are described, in list order.
  EXPECT_EQ(described(),
            (std::vector<std::string>{describePath(kPage1), describePath(kPage2), kPage3Path}));
}

TEST_F(ResolveStatusTarget, DescribesOnlyFilteredPages) {
  EXPECT_EQ(resolve("Checkout", "Service status"), std::string(kPage2) + "/" + kCheckout);
  // The filter is applied before any request: the third page is not asked for.
  EXPECT_EQ(described(), (std::vector<std::string>{describePath(kPage1), describePath(kPage2)}));
}

TEST_F(ResolveStatusTarget, SendsNothingForAnEmptyList) {
  pages.clear();
  EXPECT_EQ(resolve("Web"), kNotFound);
  // An empty list is reported as not found, not as an error of the API.
  EXPECT_TRUE(described().empty());
}

TEST_F(ResolveStatusTarget, RefusesMalformedPageIdentities) {
  for (const char* id : {"00000000-0000-0000-0000-000000000000", "not-a-uuid", ""}) {
    // Appended last, after the page that holds "Web", so the error shows that a match found
    // earlier does not hide a bad id further on. The entry is popped again so that each round has
    // one bad page.
    pages.push_back({id, "Broken", "", "public", "published"});
    EXPECT_EQ(resolve("Web"), "status API returned an invalid page identity") << id;
    // A page that the filter skips is not examined.
    EXPECT_EQ(resolve("Web", kPage1), std::string(kPage1) + "/" + kWeb) << id;
    pages.pop_back();
  }
}

TEST_F(ResolveStatusTarget, RefusesAMalformedComponentIdentityEvenOfAnotherComponent) {
  // Replaces the fixture's reply for the second page. "Web" is on the first page, yet the bad id
  // of "Old" fails the lookup. Filtering by kPage1 avoids it because the second page is then not
  // described.
  service.on("GET", describePath(kPage2),
             {200, description(kPage2, component(kApi2, "Customer API") + "," +
                                           component("00000000000000000000000000000000", "Old"))});
  EXPECT_EQ(resolve("Web"), "status API returned an invalid component identity");
  EXPECT_EQ(resolve("Web", kPage1), std::string(kPage1) + "/" + kWeb);
}

TEST_F(ResolveStatusTarget, RefusesAMismatchedPageIdentity) {
  // The second page's address answers with the first page's id. "Other" is present in that reply,
  // but the mismatch is reported instead of a match.
  service.on("GET", describePath(kPage2), {200, description(kPage1, component(kApi2, "Other"))});
  EXPECT_EQ(resolve("Other"), "status API returned a mismatched page identity");
  // A description that leaves the page out does not carry the listed identity either.
  service.on("GET", describePath(kPage2), {200, R"({"components": []})"});
  // The target is the page's own id, which the list already contains, and the lookup still fails
  // because the description does not confirm it.
  EXPECT_EQ(resolve(kPage2), "status API returned a mismatched page identity");
}

TEST_F(ResolveStatusTarget, PassesOnAFailedDescribe) {
  service.on("GET", describePath(kPage2), {503, ""});
  // "Web" is on the first page, whose reply is good. One failed describe still fails the whole
  // lookup, since a second match on the unread page could not be ruled out.
  EXPECT_EQ(resolve("Web"), "status API returned HTTP 503");
}

}  // namespace
}  // namespace tockwell::status
