// A parsed absolute URL, split as RFC 3986 does, and the escaping rules that build request URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace tockwell {

// The user information of an authority, percent-decoded; only a proxy URL may carry it.
struct UserInfo {
  std::string user;
  std::string password;
};

struct Url {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 literal
  std::string port;    // empty when the URL names none
  std::string path;    // percent-decoded
  // Each of the three is present when the URL has it, even empty (a bare "@", "?" or "#").
  std::optional<UserInfo> userInfo;
  std::optional<std::string> query;  // as it goes on the wire, without "?"
  std::optional<std::string> fragment;
  // When not empty, the percent-encoded path sent as written in place of path, for paths whose
  // escaping must survive (an escaped "/" inside one segment). parseUrl leaves it empty.
  std::string encodedPath;
};

// Parses an absolute URL (RFC 3986 syntax). A host that merely begins like an IPv4 address
// ("10.0.0.1.example", "127.0.0.1.") is a registered name. Fails with "invalid URL" on any syntax
// error, and on a host name whose escapes decode to a character a host name cannot hold unescaped
// ("@", "/", ":", white space, control characters, ...).
Result<Url> parseUrl(std::string_view text);

// The request target: the path, percent-encoded where RFC 3986 requires it (or encodedPath when
// set), then "?" and the query when there is a non-empty one. An empty path gives "/".
std::string requestTarget(const Url& url);

// The authority as a Host header carries it: host (bracketed when it is an IPv6 literal) and
// ":port" when a port was given.
std::string hostHeader(const Url& url);

// The port to connect to: the given one, else 443 for https and 80 for http.
std::string effectivePort(const Url& url);

// Form encoding of a query: parameters sorted by name in ascending byte order, name=value joined by
// "&"; letters, digits and "-", "_", ".", "~" stay, a space becomes "+", every other byte "%XX".
std::string formEncode(std::vector<std::pair<std::string, std::string>> params);

// Escapes one path segment: letters, digits, "-", ".", "_", "~" and "$", "&", "+", ":", "=", "@"
// stay; every other byte, "/" included, becomes "%XX" with upper-case digits.
std::string escapePathSegment(std::string_view segment);

}  // namespace tockwell
