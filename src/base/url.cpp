/*
 * Splits URLs into decoded parts and builds the strings an HTTP request needs from them. parseUrl
 * fills a Url; requestTarget, hostHeader and effectivePort derive the request line's target, the
 * Host value and the port from it. The form and path-segment encoders work on plain text. All
 * escaping goes through isUnreserved and appendPercent, and the functions differ in which further
 * characters they leave as they are.
 */
#include "base/url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

namespace tockwell {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Writes the high and low four bits as upper-case hex digits: "/" is 0x2F and becomes "%2F".
void appendPercent(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexUpper[c >> 4]);
  out.push_back(kHexUpper[c & 0xF]);
}

// Whether every byte of a decoded host name may stand unescaped in a host name: the host is what
// the client resolves and writes into the Host header and a proxy's CONNECT line, so an escaped
// "@", "/", ":", space or line break would name another host or change the request.
bool isPlainHostName(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || isUnreserved(c) ||
           std::string_view("!$&'()*+,;=").find(ch) != std::string_view::npos;
  });
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
  if (!parsed) return Error{"invalid URL"};
  const boost::urls::url_view& u = *parsed;
  // After an authority the path is empty or begins with "/"; the parser would otherwise read
  // "https://h:8api/x" as port 8 and the path "api/x".
  if (u.has_authority() && !u.encoded_path().empty() && !u.encoded_path().starts_with('/')) {
    return Error{"invalid URL"};
  }
  Url url;
  url.scheme = std::string(u.scheme());
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The address form has no brackets around an IPv6 literal; hostHeader puts them back.
  url.host = u.host_address();
  // Only registered names are checked, since IP literals have already been matched against their
  // own grammar.
  if (u.host_type() == boost::urls::host_type::name && !isPlainHostName(url.host)) {
    return Error{"invalid URL"};
  }
  url.port = std::string(u.port());
  url.path = u.path();
  url.hasUserInfo = u.has_userinfo();
  url.hasQuery = u.has_query();
  // Kept in its escaped form, because requestTarget appends it unchanged; path and fragment are
  // stored decoded.
  url.query = std::string(u.encoded_query());
  url.hasFragment = u.has_fragment();
  url.fragment = u.fragment();
  return url;
}

// A non-empty encodedPath is used as it stands; otherwise the decoded path is escaped again. There
// "/a b" becomes "/a%20b", and a literal "%" becomes "%25". An empty path gives "/".
std::string requestTarget(const Url& url) {
  std::string target = url.encodedPath;
  if (target.empty()) {
    for (const char ch : url.path) {
      const auto c = static_cast<unsigned char>(ch);
      if (isUnreserved(c) ||
          std::string_view("/!$&'()*+,;=:@").find(ch) != std::string_view::npos) {
        target.push_back(ch);
      } else {
        appendPercent(target, c);
      }
    }
  }
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
  if (!url.query.empty()) {
    target.push_back('?');
    target.append(url.query);
  }
  return target;
}

// A colon inside the host can only mean an IPv6 address, so host "::1" with port 8080 gives
// "[::1]:8080". Without brackets the port could not be told from the address.
std::string hostHeader(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) host += ":" + url.port;
  return host;
}

std::string effectivePort(const Url& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "http" ? "80" : "443";
}

// Sorts by name; the stable sort keeps the order of values under a repeated name. The pairs b="x
// y", a="1" give "a=1&b=x+y".
std::string formEncode(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  const auto escape = [&out](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (isUnreserved(c)) {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        appendPercent(out, c);
      }
    }
  };
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    escape(name);
    out.push_back('=');
    escape(value);
  }
  return out;
}

// Escapes "/" too, so the text stays one segment: "a/b c" becomes "a%2Fb%20c". A space is never
// "+" here, because "+" stands for itself in a path.
std::string escapePathSegment(std::string_view segment) {
  std::string out;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || std::string_view("$&+:=@").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

}  // namespace tockwell
