#include "net/http_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_forms.h"

namespace tockwell::http {
namespace {

// "direct", "host:port", "host:port <authorization>" or "error: <text>".
std::string choice(const EnvList& env, const std::string& target) {
  auto url = parseUrl(target);
  if (!url) return "bad test URL";
  const auto proxy = chooseProxy(proxySettingsFrom(env), *url);
  if (!proxy) return "error: " + proxy.error().text;
  if (!*proxy) return "direct";
  const Proxy& p = **proxy;
  return p.host + ":" + p.port + (p.authorization.empty() ? "" : " " + p.authorization);
}

struct Case {
  EnvList env;
  std::string url;
  std::string expected;
};

TEST(ChooseProxy, PicksTheSettingByScheme) {
  const std::vector<Case> cases = {
      {{}, "https://svc.example/p", "direct"},
      {{"HTTPS_PROXY=http://p.example:3128"}, "https://svc.example/p", "p.example:3128"},
      {{"HTTPS_PROXY=http://p.example:3128"}, "http://svc.example/p", "direct"},
      {{"HTTP_PROXY=http://p.example:8080"}, "https://svc.example/p", "direct"},
      {{"HTTP_PROXY=p.example:8080"}, "http://svc.example/p", "p.example:8080"},
      {{"https_proxy=http://lower.example:2"}, "https://svc.example", "lower.example:2"},
      {{"https_proxy=http://lower.example:2", "HTTPS_PROXY=http://upper.example:1"},
       "https://svc.example",
       "upper.example:1"},
      {{"HTTPS_PROXY=", "https_proxy=http://lower.example:2"},
       "https://svc.example",
       "lower.example:2"},
      {{"HTTPS_PROXY=http://p.example"}, "https://svc.example", "p.example:80"},
      {{"HTTPS_PROXY=HTTP://[fd00::1]:3128/"}, "https://svc.example", "fd00::1:3128"},
      {{"HTTPS_PROXY=http://user:pa%20ss@p.example:1"},
       "https://svc.example",
       "p.example:1 Basic dXNlcjpwYSBzcw=="},
      {{"HTTPS_PROXY=http://u%40x:p%3Aw@p.example:1"},
       "https://svc.example",
       "p.example:1 Basic dUB4OnA6dw=="},
      {{"HTTPS_PROXY=socks5://user:hunter2@p.example:1080"},
       "https://svc.example",
       "error: unsupported proxy scheme"},
      {{"HTTPS_PROXY=https://p.example:443"},
       "https://svc.example",
       "error: unsupported proxy scheme"},
      {{"HTTPS_PROXY=http://"}, "https://svc.example", "error: invalid proxy URL"},
      {{"HTTPS_PROXY=http://user:hunter2@p.example:99999"},
       "https://svc.example",
       "error: invalid proxy URL"},
      {{"HTTPS_PROXY=http://p.example%0D%0AX:1"},
       "https://svc.example",
       "error: invalid proxy URL"},
      {{"HTTPS_PROXY=http://p.example:1port"}, "https://svc.example", "error: invalid proxy URL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choice(c.env, c.url), c.expected) << c.env.front() << " for " << c.url;
  }
}

// Every host form, as the proxy of an https request.
TEST(ChooseProxy, ReadsEveryHostFormOfTheProxy) {
  for (const auto& form : tockwell::testing::kHostForms) {
    SCOPED_TRACE(form.authority);
    const std::string authority = form.authority;
    const auto colon = authority.rfind(':');
    const bool hasPort = colon != std::string::npos && authority.back() != ']';
    const std::string expected =
        form.host == nullptr
            ? "error: invalid proxy URL"
            : std::string(form.host) + ":" + (hasPort ? authority.substr(colon + 1) : "80");
    EXPECT_EQ(choice({"HTTPS_PROXY=http://" + authority}, "https://svc.example/p"), expected);
  }
}

TEST(ChooseProxy, LoopbackAndNoProxyHostsGoDirect) {
  const std::string proxy = "HTTPS_PROXY=http://p.example:3128";
  const std::string via = "p.example:3128";
  const std::vector<Case> cases = {
      {{proxy}, "https://localhost:8443/", "direct"},
      {{proxy}, "https://LocalHost/", "direct"},
      {{proxy}, "https://127.0.0.1/", "direct"},
      {{proxy}, "https://127.200.0.9:1/", "direct"},
      {{proxy}, "https://[::1]:8443/", "direct"},
      {{proxy}, "https://localhost.example/", via},
      {{proxy, "NO_PROXY=*"}, "https://svc.example", "direct"},
      {{proxy, "NO_PROXY=other.example, *"}, "https://svc.example", "direct"},
      {{proxy, "NO_PROXY=example.com"}, "https://example.com", "direct"},
      {{proxy, "NO_PROXY=example.com"}, "https://api.example.com", "direct"},
      {{proxy, "NO_PROXY=example.com"}, "https://badexample.com", via},
      {{proxy, "NO_PROXY=example.com"}, "https://example.com.evil.test", via},
      {{proxy, "NO_PROXY=.example.com"}, "https://example.com", via},
      {{proxy, "NO_PROXY=.example.com"}, "https://a.b.example.com", "direct"},
      {{proxy, "NO_PROXY=*.example.com"}, "https://example.com", via},
      {{proxy, "NO_PROXY=*.example.com"}, "https://a.example.com", "direct"},
      {{proxy, "NO_PROXY= other.org ,  EXAMPLE.com ,"}, "https://Api.Example.COM", "direct"},
      {{proxy, "no_proxy=example.com"}, "https://example.com", "direct"},
      {{proxy, "NO_PROXY=example.com:8443"}, "https://example.com:8443", "direct"},
      {{proxy, "NO_PROXY=example.com:8443"}, "https://example.com", via},
      {{proxy, "NO_PROXY=example.com:443"}, "https://example.com", "direct"},
      {{proxy, "NO_PROXY=10.0.0.0/8"}, "https://10.1.2.3", "direct"},
      {{proxy, "NO_PROXY=10.0.0.0/8"}, "https://11.0.0.1", via},
      {{proxy, "NO_PROXY=10.0.0.0/8"}, "https://ten.example", via},
      {{proxy, "NO_PROXY=192.168.1.5"}, "https://192.168.1.5:9", "direct"},
      {{proxy, "NO_PROXY=192.168.1.5:9"}, "https://192.168.1.5", via},
      {{proxy, "NO_PROXY=192.168.1.5"}, "https://192.168.1.6", via},
      {{proxy, "NO_PROXY=2001:db8::1"}, "https://[2001:db8::1]", "direct"},
      {{proxy, "NO_PROXY=[2001:db8::1]:443"}, "https://[2001:db8::1]", "direct"},
      {{proxy, "NO_PROXY=2001:db8::/32"}, "https://[2001:db8:5::7]", "direct"},
      {{proxy, "NO_PROXY=2001:db8::/32"}, "https://[2001:db9::7]", via},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choice(c.env, c.url), c.expected)
        << (c.env.size() > 1 ? c.env[1] : "no NO_PROXY") << " for " << c.url;
  }
}

}  // namespace
}  // namespace tockwell::http
