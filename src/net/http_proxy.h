// Which proxy, if any, carries a request: the HTTPS_PROXY, HTTP_PROXY and NO_PROXY settings of the
// environment and the rules that pick between them. Internal to the HTTP client.
#pragma once

#include <optional>
#include <string>

#include "net/url.h"
#include "result.h"
#include "system/env.h"

namespace tockwell::http {

// The raw proxy settings; an empty text means unset.
struct ProxySettings {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// Reads the settings from env; for each setting the upper-case name wins when it is set and not
// empty.
ProxySettings proxySettingsFrom(const EnvList& env);

struct Proxy {
  std::string host;           // without brackets
  std::string port;           // never empty
  std::string authorization;  // "Basic ..." for a proxy URL with credentials, else empty
};

// The proxy for a request to target, or nothing when it goes direct. https targets use the HTTPS
// setting, http targets the HTTP one. Loopback hosts (localhost, 127.0.0.0/8, ::1) always go
// direct, and so does every host that a NO_PROXY entry matches: "*"; an IP address or a CIDR range;
// a name, which matches itself and its subdomains; ".name" or "*.name", which match subdomains
// only. Each entry but CIDR may carry ":port", which then must equal the target's port. A proxy URL
// without a scheme is taken as http; other schemes than http fail with "unsupported proxy scheme",
// and a proxy URL that does not parse or has no host with "invalid proxy URL". Error texts never
// hold the URL.
Result<std::optional<Proxy>> chooseProxy(const ProxySettings& settings, const Url& target);

}  // namespace tockwell::http
