#include "net/url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <optional>

#include "text/ascii.h"

namespace tockwell {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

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

bool isHexDigit(char c) {
  return ascii::hexValue(c) >= 0;
}

// A registered name as RFC 3986 writes it (unreserved characters, sub-delimiters and escapes),
// percent-decoded; nothing when it is not one.
std::optional<std::string> decodeRegisteredName(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == '%') {
      if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2])) return {};
      decoded.push_back(
          static_cast<char>(ascii::hexValue(name[i + 1]) * 16 + ascii::hexValue(name[i + 2])));
      i += 2;
    } else if (isUnreserved(static_cast<unsigned char>(ch)) ||
               std::string_view("!$&'()*+,;=").find(ch) != std::string_view::npos) {
      decoded.push_back(ch);
    } else {
      return {};
    }
  }
  return decoded;
}

// The parsed URL and, when the parser misread it, the registered name that is its host.
struct Parsed {
  boost::urls::url_view view;
  std::optional<std::string> registeredName;
};

// The URL library reads a registered name whose first labels look like a dotted IPv4 address
// ("10.0.0.1.example", "127.0.0.1.", "1.2.3.4x") as that address followed by a path that does not
// begin with "/". Such a host is taken back whole: the URL is parsed again with a placeholder name
// in its place, so that the port, path, query and fragment are still the library's. rebuilt keeps
// the text the returned view points into.
std::optional<Parsed> parseUri(std::string_view text, std::string& rebuilt) {
  const auto parse = [](std::string_view t) {
    return boost::urls::parse_uri(boost::core::string_view(t.data(), t.size()));
  };
  auto parsed = parse(text);
  if (!parsed) return {};
  const boost::urls::url_view& u = *parsed;
  if (u.host_type() != boost::urls::host_type::ipv4 || u.encoded_path().empty() ||
      u.encoded_path().starts_with('/')) {
    return Parsed{u, {}};
  }
  const std::size_t authority = u.scheme().size() + 3;  // past "scheme://"
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authority), text.size());
  const std::size_t at = text.substr(0, authorityEnd).rfind('@');
  const std::size_t host = at != std::string_view::npos && at >= authority ? at + 1 : authority;
  const std::size_t hostEnd = std::min(text.find(':', host), authorityEnd);
  auto name = decodeRegisteredName(text.substr(host, hostEnd - host));
  if (!name) return {};
  rebuilt = std::string(text.substr(0, host)) + "h" + std::string(text.substr(hostEnd));
  auto again = parse(rebuilt);
  if (!again || again->host_type() != boost::urls::host_type::name) return {};
  return Parsed{*again, std::move(name)};
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  std::string rebuilt;
  const std::optional<Parsed> parsed = parseUri(text, rebuilt);
  if (!parsed) return Error{"invalid URL"};
  const boost::urls::url_view& u = parsed->view;
  // After an authority the path is empty or begins with "/"; the parser would otherwise read
  // "https://h:8api/x" as port 8 and the path "api/x".
  if (u.has_authority() && !u.encoded_path().empty() && !u.encoded_path().starts_with('/')) {
    return Error{"invalid URL"};
  }
  Url url;
  url.scheme = ascii::lowerCase(u.scheme());
  url.host = parsed->registeredName.value_or(u.host_address());
  if (u.host_type() == boost::urls::host_type::name && !isPlainHostName(url.host)) {
    return Error{"invalid URL"};
  }
  url.port = std::string(u.port());
  url.path = u.path();
  if (u.has_userinfo()) url.userInfo = UserInfo{u.user(), u.password()};
  if (u.has_query()) url.query = std::string(u.encoded_query());
  if (u.has_fragment()) url.fragment = u.fragment();
  return url;
}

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
  if (url.query && !url.query->empty()) {
    target.push_back('?');
    target.append(*url.query);
  }
  return target;
}

std::string hostHeader(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) host += ":" + url.port;
  return host;
}

std::string effectivePort(const Url& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "http" ? "80" : "443";
}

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
