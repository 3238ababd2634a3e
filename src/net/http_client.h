// The one HTTP(S) client of a process. It never follows redirects (a 3xx answer is the final
// answer), bounds every request by a total time-out and by an optional caller deadline, reads
// answer bodies with a bound, and keeps one connection alive between requests to the same origin.
// Errors are short texts that never contain the URL, which may be a secret.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/url.h"
#include "result.h"
#include "system/env.h"

namespace tockwell::http {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string method = "GET";
  Url url;  // scheme, host, port, decoded path and encoded query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                           // sent with Content-Length when not empty
  std::optional<Clock::time_point> deadline;  // the caller's; the earlier of it and the total wins
  std::size_t bodyLimit = std::size_t{64} * 1024;  // most answer-body bytes read
};

struct Response {
  int status = 0;
  std::string body;           // at most bodyLimit bytes
  bool bodyTooLarge = false;  // the answer body was longer than bodyLimit
  // The status and headers arrived, but reading the body failed or ran past the deadline; body
  // holds what was read. Callers that judge the status alone still can.
  bool bodyIncomplete = false;
};

struct Options {
  std::chrono::milliseconds totalTimeout{
      10000};  // connecting, sending and reading the whole answer
};

class Client {
 public:
  virtual ~Client() = default;
  // Any answer, 3xx and 4xx/5xx included, is a Response. Failures carry texts such as "request
  // timed out" (the total time-out or the caller's deadline passed), "connection refused",
  // "host name lookup failed", "TLS handshake failed: certificate verify failed",
  // "connection closed before the response", "proxy CONNECT returned HTTP 407".
  virtual Result<Response> send(const Request& request) = 0;
};

// A client whose proxy settings come from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (upper or lower
// case) in env; loopback hosts are never proxied. Its trust store is OpenSSL's default
// (SSL_CERT_FILE, SSL_CERT_DIR), or a well-known system CA bundle where the default is missing.
// Nothing is resolved, connected or loaded until the first request. Use it from one thread.
std::unique_ptr<Client> makeClient(const EnvList& env, Options options = {});

}  // namespace tockwell::http
