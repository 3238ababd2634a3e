/*
 * Decides for each request whether it goes direct or through a proxy. proxySettingsFrom takes the
 * three texts from the environment unparsed; chooseProxy picks one by the target's scheme, rules
 * out loopback and bypassed hosts, and only then parses the proxy URL. The bypass list is walked
 * entry by entry, each read as a CIDR range, an IP address or a domain name, in that order.
 * Matching compares bytes, so host and entries are both lower-cased first. Nothing is kept between
 * calls.
 */
#include "net/http_proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

#include "net/loopback.h"
#include "net/url.h"
#include "text/ascii.h"

namespace tockwell::http {
namespace {

// A variable that is set but empty counts as unset, so an empty upper-case name still lets the
// lower-case one through.
std::string firstSet(const EnvList& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = lookupEnv(env, name); value && !value->empty()) return *value;
  }
  return {};
}

std::string_view trim(std::string_view text) {
  // isspace is undefined for negative values, so each char goes through unsigned char first.
  const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
  while (!text.empty() && !notSpace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && !notSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses count as their IPv4 form.
struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  // In network byte order; an IPv4 address fills the first 4 bytes and leaves the rest zero.
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton needs a terminated string, which a view into a longer list does not give.
  const std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  ip.family = AF_INET6;
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped.begin(), kMapped.end(), ip.bytes.begin())) {
    std::copy(ip.bytes.begin() + 12, ip.bytes.end(), ip.bytes.begin());
    std::fill(ip.bytes.begin() + 4, ip.bytes.end(), 0);
    ip.family = AF_INET;
  }
  return ip;
}

bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  if (a.family != b.family) return false;
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port", "[v6]" or a bare host or IPv6 literal.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view entry) {
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    std::string_view rest = entry.substr(close + 1);
    // "[::1]:8080" gives "::1" and "8080". Other text after the bracket is kept as the port, so it
    // fails the port comparison instead of being dropped.
    return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : rest};
  }
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return {entry, {}};  // no port, or an IPv6 literal without brackets
  }
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// An entry without a port matches every port. The comparison is textual, so "0443" does not match
// "443".
bool portMatches(std::string_view wanted, const std::string& port) {
  return wanted.empty() || wanted == port;
}

// Whether one NO_PROXY entry (trimmed, lower case, not empty) matches the target.
bool entryMatches(std::string_view entry, const std::string& host,
                  const std::optional<IpAddress>& hostIp, const std::string& port) {
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto network = parseIp(entry.substr(0, slash));
    const std::string_view lengthText = entry.substr(slash + 1);
    int length = -1;
    const auto [end, ec] =
        std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // The end check refuses trailing text such as "8x". A host given by name has no address and
    // never matches a range, as nothing is resolved here.
    if (!network || !hostIp || ec != std::errc{} || end != lengthText.data() + lengthText.size()) {
      return false;
    }
    // A length given for the IPv6 form of an IPv4-mapped network applies to its last 32 bits.
    if (network->family == AF_INET && entry.find(':') != std::string_view::npos) length -= 96;
    return length >= 0 && length <= network->bits() && samePrefix(*network, *hostIp, length);
  }
  const auto [name, entryPort] = splitHostPort(entry);
  if (name.empty()) return false;
  // An entry that is an address is settled here and never tried as a domain suffix.
  if (const auto ip = parseIp(name)) {
    return hostIp && samePrefix(*ip, *hostIp, ip->bits()) && portMatches(entryPort, port);
  }
  std::string_view domain = name;
  // Dropping only the star turns "*.example.com" into ".example.com", so both spellings share the
  // subdomain rule below.
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  const bool subdomainsOnly = domain.starts_with('.');
  if (subdomainsOnly) domain.remove_prefix(1);
  if (domain.empty()) return false;
  // The dot before the suffix keeps whole labels: "example.com" matches "api.example.com" but not
  // "badexample.com".
  const bool hit = host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                      host[host.size() - domain.size() - 1] == '.');
  return hit && (!subdomainsOnly || host != domain) && portMatches(entryPort, port);
}

bool bypassed(std::string_view noProxy, const std::string& host, const std::string& port) {
  const std::optional<IpAddress> hostIp = parseIp(host);
  while (!noProxy.empty()) {
    const auto comma = noProxy.find(',');
    const std::string entry = ascii::lowerCase(trim(noProxy.substr(0, comma)));
    // The rest of the list is taken before the entry is judged, so the loop always advances, also
    // past empty entries as in "a,,b".
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, host, hostIp, port)) return true;
  }
  return false;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero: 9 bytes need 12 + 1. The resize below cuts that zero off.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(std::max(n, 0)));
  return "Basic " + encoded;
}

Result<Proxy> parseProxy(const std::string& text) {
  const std::string full = text.find("://") == std::string::npos ? "http://" + text : text;
  const Result<Url> url = parseUrl(full);
  if (!url) return Error{"invalid proxy URL"};
  if (url->scheme != "http") return Error{"unsupported proxy scheme"};
  Proxy proxy;
  proxy.host = url->host;
  proxy.port = url->port.empty() ? "80" : url->port;
  unsigned port = 0;
  // The port must be a whole number from 1 to 65535; a sign, trailing text or an overflow fails
  // like a missing host.
  const auto [end, ec] =
      std::from_chars(proxy.port.data(), proxy.port.data() + proxy.port.size(), port);
  if (proxy.host.empty() || ec != std::errc{} || end != proxy.port.data() + proxy.port.size() ||
      port == 0 || port > 65535) {
    return Error{"invalid proxy URL"};
  }
  if (url->userInfo) {
    proxy.authorization = basicAuthorization(url->userInfo->user, url->userInfo->password);
  }
  return proxy;
}

}  // namespace

ProxySettings proxySettingsFrom(const EnvList& env) {
  // The values fill ProxySettings by position, so their order must follow its fields.
  return {firstSet(env, "HTTPS_PROXY", "https_proxy"), firstSet(env, "HTTP_PROXY", "http_proxy"),
          firstSet(env, "NO_PROXY", "no_proxy")};
}

Result<std::optional<Proxy>> chooseProxy(const ProxySettings& settings, const Url& target) {
  // The last branch makes the whole expression a temporary, whose life the reference extends. Any
  // other scheme gets an empty text and goes direct.
  const std::string& proxyText = target.scheme == "https"  ? settings.httpsProxy
                                 : target.scheme == "http" ? settings.httpProxy
                                                           : std::string();
  if (proxyText.empty()) return std::optional<Proxy>();
  const std::string host = ascii::lowerCase(target.host);
  if (isLoopback(host) || bypassed(settings.noProxy, host, effectivePort(target))) {
    return std::optional<Proxy>();
  }
  // Parsed last, so a malformed proxy URL fails only requests that would use it, not bypassed
  // ones.
  auto proxy = parseProxy(proxyText);
  if (!proxy) return proxy.error();
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace tockwell::http
