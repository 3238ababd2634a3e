#include "net/http_resolve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tockwell::http {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> addresses(const std::string& host) {
  const auto found = resolveHost(host, "8443", Clock::now() + std::chrono::seconds(5));
  if (!found) return {found.error().text};
  std::vector<std::string> texts;
  for (const auto& endpoint : *found) {
    texts.push_back(endpoint.address().to_string() + " " + std::to_string(endpoint.port()));
  }
  return texts;
}

// The loopback names never reach the resolver: they hold without an /etc/hosts, and a hosts file
// that maps them elsewhere cannot send a plain-http request off the machine.
TEST(ResolveHost, LocalhostNamesAreTheLoopbackAddresses) {
  const std::vector<std::string> loopback = {"127.0.0.1 8443", "::1 8443"};
  for (const char* host : {"localhost", "LocalHost", "localhost.", "api.localhost",
                           "a.b.LOCALHOST.", "x-y.localhost"}) {
    EXPECT_EQ(addresses(host), loopback) << host;
  }
}

TEST(ResolveHost, LiteralsAreTakenAsTheyAreAndBadPortsRefused) {
  EXPECT_EQ(addresses("192.0.2.7"), std::vector<std::string>{"192.0.2.7 8443"});
  EXPECT_EQ(addresses("::1"), std::vector<std::string>{"::1 8443"});
  for (const char* port : {"0", "65536", "8a", ""}) {
    const auto found = resolveHost("localhost", port, Clock::now() + std::chrono::seconds(5));
    ASSERT_FALSE(found.ok()) << port;
    EXPECT_EQ(found.error().text, "invalid port");
  }
}

}  // namespace
}  // namespace tockwell::http
