// Ping URLs from TOCKWELL_HEARTBEAT_URL. An accepted URL is http(s) with a host, no user
// information, query or fragment, and a ping path; and the URL the client puts on the wire for it
// passes the same gate to the same host, port and path.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "heartbeat/config.h"
#include "net/loopback.h"
#include "net/url.h"

namespace {

using namespace tockwell;

const std::vector<std::string> kMessages = {
    "ping URL exceeds 4096 bytes", "expected a ping URL without query or fragment",
    "ping URL must use HTTPS", "expected /v1/ping/<key>/<slug>"};

// The path's segments once the slashes at both ends are stripped.
std::vector<std::string> segments(const std::string& path) {
  const std::size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return {};
  const std::size_t end = path.find_last_not_of('/');
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = begin; i <= end; ++i) {
    if (path[i] == '/') {
      out.push_back(current);
      current.clear();
    } else {
      current += path[i];
    }
  }
  out.push_back(current);
  return out;
}

bool isPingPath(const std::string& path) {
  std::vector<std::string> s = segments(path);
  if (!s.empty() && s[0] == "api") s.erase(s.begin());
  if (s.size() == 6 && s[2] == "tenants" && !s[3].empty()) s.erase(s.begin() + 2, s.begin() + 4);
  return s.size() == 4 && s[0] == "v1" && s[1] == "ping" && !s[2].empty() && !s[3].empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string text(fuzz::asText(data, size));
  const Result<Url> url = heartbeat::monitorURL({"TOCKWELL_HEARTBEAT_URL=" + text});
  if (!url) {
    FUZZ_CHECK(std::find(kMessages.begin(), kMessages.end(), url.error().text) != kMessages.end());
    return 0;
  }

  FUZZ_CHECK(text.size() <= heartbeat::kPingURLLimit);
  FUZZ_CHECK(url->scheme == "https" || (url->scheme == "http" && isLoopback(url->host)));
  FUZZ_CHECK(!url->host.empty());
  FUZZ_CHECK(!url->userInfo);
  FUZZ_CHECK(url->query.value_or("").empty() && url->fragment.value_or("").empty());
  FUZZ_CHECK(isPingPath(url->path));

  // What the client sends: the scheme, the Host header's authority and the request target (with
  // the bytes of a non-ASCII host name escaped, as a URL must write them).
  std::string authority;
  for (const char c : hostHeader(*url)) {
    if (static_cast<unsigned char>(c) < 0x80) {
      authority += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      authority += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 0xF]};
    }
  }
  const std::string sent = url->scheme + "://" + authority + requestTarget(*url);
  const Result<Url> again = heartbeat::monitorURL({"TOCKWELL_HEARTBEAT_URL=" + sent});
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
             again->path == url->path);
  return 0;
}
