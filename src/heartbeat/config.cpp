/*
 * Finds the ping URL in the environment and accepts or refuses it. monitorURL takes the text from
 * a variable or a private file, parses it and checks form, scheme and path in that order, the
 * first failure ending with its fixed message. splitPath and acceptedPath judge the path alone;
 * the URL is returned as parsed, not rewritten.
 */
#include "heartbeat/config.h"

#include <vector>

#include "net/loopback.h"
#include "system/files.h"
#include "text/utf8.h"

namespace tockwell::heartbeat {
namespace {

// Slashes at both ends are dropped, but a doubled inner one leaves an empty segment: "/v1//x/"
// gives "v1", "", "x". A path without other characters gives one empty segment.
std::vector<std::string> splitPath(const std::string& path) {
  const std::size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return {""};
  const std::size_t end = path.find_last_not_of('/');
  std::vector<std::string> segments;
  std::size_t start = begin;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string::npos || slash > end) {
      segments.push_back(path.substr(start, end + 1 - start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool acceptedPath(const std::string& path) {
  std::vector<std::string> segments = splitPath(path);
  if (!segments.empty() && segments.front() == "api") segments.erase(segments.begin());
  // The tenant form is cut down to the short one, so that one final test serves both:
  // "/api/v1/ping/tenants/t/k/s" ends as v1, ping, k, s.
  if (segments.size() == 6 && segments[0] == "v1" && segments[1] == "ping" &&
      segments[2] == "tenants" && !segments[3].empty()) {
    segments.erase(segments.begin() + 2, segments.begin() + 4);
  }
  return segments.size() == 4 && segments[0] == "v1" && segments[1] == "ping" &&
         !segments[2].empty() && !segments[3].empty();
}

}  // namespace

Result<Url> monitorURL(const EnvList& env) {
  const std::string direct = lookupEnv(env, "TOCKWELL_HEARTBEAT_URL").value_or("");
  const std::string configPath = lookupEnv(env, "TOCKWELL_HEARTBEAT_CONFIG").value_or("");
  // An empty variable counts as unset; two filled ones are refused rather than ranked.
  if (!direct.empty() && !configPath.empty()) return Error{"choose one URL source"};

  std::string text = direct;
  if (!configPath.empty()) {
    auto content = readPrivateFile(configPath, kPingURLLimit);
    if (!content) {
      return Error{content.error().kind == PrivateFileFailure::Unreadable
                       ? "config cannot be read or is too large"
                       : "config must be a readable, private regular file"};
    }
    // Trimming lets the file end in a newline, though that byte still counts towards the read
    // limit; the variable's text is parsed untrimmed.
    text = std::string(utf8::trimWhiteSpace(*content));
  }
  if (text.size() > kPingURLLimit) return Error{"ping URL exceeds 4096 bytes"};

  const char* const kShape = "expected a ping URL without query or fragment";
  Result<Url> url = parseUrl(text);
  // A bare "?" or "#" adds nothing to the requests, and is let through.
  if (!url || url->host.empty() || url->userInfo || !url->fragment.value_or("").empty() ||
      !url->query.value_or("").empty()) {
    return Error{kShape};
  }
  // Plain http passes for loopback hosts only.
  if (url->scheme != "https" && !(url->scheme == "http" && isLoopback(url->host))) {
    return Error{"ping URL must use HTTPS"};
  }
  if (!acceptedPath(url->path)) return Error{"expected /v1/ping/<key>/<slug>"};
  return url;
}

std::string protocolFromEnvironment(const EnvList& env) {
  return lookupEnv(env, "TOCKWELL_HEARTBEAT_PROTOCOL").value_or("native");
}

}  // namespace tockwell::heartbeat
