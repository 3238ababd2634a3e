#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host_forms.h"

namespace tockwell {
namespace {

// The decoded host is what is resolved and written into the Host header, so an escape may not
// smuggle in a character that would name another host or break the request.
TEST(ParseUrl, RefusesHostEscapesThatAHostNameCannotHold) {
  for (const char* text :
       {"https://h%40st.example/v1/ping/k/s", "https://a%2Fb.example/", "https://a%3A1.example/",
        "https://x%0D%0AX-Injected:%20y/", "https://a%00b/", "https://a%20b/", "https://a%25b/"}) {
    SCOPED_TRACE(text);
    const Result<Url> url = parseUrl(text);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().text, "invalid URL");
  }
}

// A port is digits only and the path after an authority begins with "/".
TEST(ParseUrl, RefusesAPortRunningIntoThePath) {
  for (const char* text : {"https://h.example:8api/v1/ping/k/s", "https://[::1]:8a/x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseUrl(text).ok());
  }
  const Result<Url> url = parseUrl("https://h.example:8/api");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->port, "8");
  EXPECT_EQ(url->path, "/api");
}

TEST(ParseUrl, DecodesHarmlessHostEscapes) {
  const struct {
    const char* text;
    const char* host;
  } cases[] = {
      {"https://h%41st.example/", "hAst.example"},
      {"https://caf%C3%A9.example:8443/", "caf\xc3\xa9.example"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"http://[::1]:80/", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Url> url = parseUrl(c.text);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->host, c.host);
  }
}

TEST(ParseUrl, ReadsEveryHostFormWithItsPortAndPath) {
  for (const auto& form : testing::kHostForms) {
    const std::string text = std::string("https://") + form.authority + "/v1/ping/k/s?q#f";
    SCOPED_TRACE(text);
    const Result<Url> url = parseUrl(text);
    if (form.host == nullptr) {
      ASSERT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->host, form.host);
    const std::string authority = form.authority;
    const auto colon = authority.rfind(':');
    EXPECT_EQ(url->port, colon != std::string::npos && authority.back() != ']'
                             ? authority.substr(colon + 1)
                             : "");
    EXPECT_EQ(url->path, "/v1/ping/k/s");
    EXPECT_EQ(url->query, "q");
    EXPECT_EQ(url->fragment, "f");
  }
}

}  // namespace
}  // namespace tockwell
