#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/connect_proxy.h"
#include "support/keep_alive_service.h"
#include "support/served.h"
#include "support/tls_fixture.h"

namespace tockwell::http {
namespace {

using namespace std::chrono_literals;

// The path and query of every request are secret in production, and so are proxy credentials
// ("hunter2" below); no error may repeat them.
constexpr const char* kSecretTarget = "/secret-key/s3cr3t?rid=hidden-run";

using Running = tockwell::testing::Served;

Url url(const std::string& text) {
  auto parsed = parseUrl(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Url{};
}

Request get(const std::string& text) {
  Request request;
  request.url = url(text);
  return request;
}

std::string local(int port, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(port) + target;
}

// Expects a failure with exactly this text, which must not leak the secret target.
void expectError(const Result<Response>& result, const std::string& text) {
  ASSERT_FALSE(result.ok()) << "status " << result->status;
  EXPECT_EQ(result.error().text, text);
  for (const char* secret : {"secret", "s3cr3t", "hidden", "hunter2"}) {
    EXPECT_EQ(result.error().text.find(secret), std::string::npos) << result.error().text;
  }
}

// A listening socket on 127.0.0.1 with a free port; the port is stored in port.
int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  const bool listening =
      fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(fd, 8) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
  EXPECT_TRUE(listening) << "cannot listen on 127.0.0.1";
  port = ntohs(addr.sin_port);
  return fd;
}

// A port on 127.0.0.1 on which nothing listens.
int closedPort() {
  int port = 0;
  ::close(listenOnLoopback(port));
  return port;
}

// Lets handlers that wait for the test to end return as soon as it does: declared after the
// server, it is set before the server stops and waits for its handlers.
struct Release {
  std::shared_ptr<std::atomic<bool>> flag;
  ~Release() { *flag = true; }
};

void waitFor(const std::shared_ptr<std::atomic<bool>>& flag, std::chrono::milliseconds most) {
  for (auto end = std::chrono::steady_clock::now() + most;
       !*flag && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
}

TEST(HttpClient, GetReturnsStatusAndBodyAndSendsNoBodyHeaders) {
  auto server = std::make_unique<httplib::Server>();
  httplib::Headers seen;
  std::string seenPath;
  std::string seenQuery;
  server->Get("/v1/ping/k", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    seenPath = req.path;
    seenQuery = req.get_param_value("rid");
    res.status = 202;
    res.set_content("{\"run_id\":\"r\"}", "application/json");
  });
  Running running(std::move(server));

  const auto client = makeClient({});
  const auto result = client->send(get(local(running.port(), "/v1/ping/k?rid=a%20b")));

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 202);
  EXPECT_EQ(result->body, "{\"run_id\":\"r\"}");
  EXPECT_FALSE(result->bodyTooLarge);
  EXPECT_EQ(seenPath, "/v1/ping/k");
  EXPECT_EQ(seenQuery, "a b");
  const auto header = [&](const char* name) {
    const auto it = seen.find(name);
    return it == seen.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("Host"), "127.0.0.1:" + std::to_string(running.port()));
  EXPECT_EQ(header("User-Agent"), "tockwell/1.3.1");
  EXPECT_EQ(header("Content-Type"), "<absent>");
  EXPECT_EQ(header("Content-Length"), "<absent>");
}

TEST(HttpClient, PostSendsBodyAndHeadersAsGiven) {
  auto server = std::make_unique<httplib::Server>();
  httplib::Request seen;
  server->Post("/log", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.set_content("ok", "text/plain");
  });
  Running running(std::move(server));

  Request request = get(local(running.port(), "/log?nid=1&rid=2"));
  request.method = "POST";
  request.body = std::string("line one\nline \0two", 18);
  request.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Authorization", "Bearer t0ken"}};
  const auto result = makeClient({})->send(request);

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, request.body);
  EXPECT_EQ(seen.get_header_value("Content-Length"), "18");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer t0ken");
  EXPECT_EQ(seen.get_param_value("nid"), "1");
}

TEST(HttpClient, HeaderValuesThatCouldSplitTheRequestAreRefused) {
  for (const std::string& value :
       std::vector<std::string>{"a\r\nX-Injected: 1", std::string("a\0b", 3), "a\nb"}) {
    Request request = get(local(closedPort(), kSecretTarget));
    request.headers = {{"X-Note", value}};
    expectError(makeClient({})->send(request), "invalid request header");
  }
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  auto server = std::make_unique<httplib::Server>();
  std::atomic<int> targetHits{0};
  server->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 302);
  });
  server->Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("followed", "text/plain");
  });
  Running running(std::move(server));

  const auto result = makeClient({})->send(get(local(running.port(), "/moved")));

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(targetHits, 0);
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  expectError(makeClient({})->send(get(local(closedPort(), kSecretTarget))), "connection refused");
}

TEST(HttpClient, TheEarlierOfTotalTimeoutAndCallerDeadlineEndsTheRequest) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto server = std::make_unique<httplib::Server>();
  server->Get(R"(/.*)", [flag](const httplib::Request&, httplib::Response& res) {
    waitFor(flag, 5s);
    res.set_content("late", "text/plain");
  });
  Running running(std::move(server));
  const Release release{flag};

  struct Case {
    const char* name;
    std::chrono::milliseconds total;
    std::optional<std::chrono::milliseconds> deadlineIn;
  };
  for (const Case& c :
       {Case{"total time-out", 300ms, std::nullopt}, Case{"caller deadline", 10s, 300ms},
        Case{"deadline already passed", 10s, -1ms}}) {
    SCOPED_TRACE(c.name);
    Request request = get(local(running.port(), kSecretTarget));
    const auto start = std::chrono::steady_clock::now();
    if (c.deadlineIn) request.deadline = start + *c.deadlineIn;
    const auto result = makeClient({}, Options{c.total})->send(request);
    expectError(result, "request timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST(HttpClient, AnswerWhoseBodyStallsIsReturnedIncompleteAtTheDeadline) {
  // The status line and headers arrive, then the body stops after three of its ten bytes.
  int port = 0;
  const int listener = listenOnLoopback(port);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread server([listener, flag] {
    const int peer = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)::read(peer, request, sizeof request);
    const std::string head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\nabc";
    (void)::write(peer, head.data(), head.size());
    waitFor(flag, 5s);
    ::close(peer);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = makeClient({}, Options{300ms})->send(get(local(port, kSecretTarget)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  *flag = true;
  server.join();
  ::close(listener);
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->body, "abc");
  EXPECT_TRUE(result->bodyIncomplete);
  EXPECT_FALSE(result->bodyTooLarge);
}

TEST(HttpClient, BodyLimitIsExactForFixedAndChunkedBodies) {
  auto server = std::make_unique<httplib::Server>();
  const std::string body(20000, 'x');
  server->Get("/fixed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  server->Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) {
            sink.write(body.data() + offset, std::min<std::size_t>(7000, body.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
  });
  Running running(std::move(server));

  for (const char* path : {"/fixed", "/chunked"}) {
    for (const std::size_t limit : {body.size(), body.size() - 1, std::size_t{0}}) {
      SCOPED_TRACE(std::string(path) + " limit " + std::to_string(limit));
      Request request = get(local(running.port(), path));
      request.bodyLimit = limit;
      const auto result = makeClient({})->send(request);
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->bodyTooLarge, limit < body.size());
      EXPECT_EQ(result->body, body.substr(0, limit));
    }
  }
}

TEST(HttpClient, ConnectionIsKeptBetweenRequestsButDroppedAfterAnOversizedBody) {
  auto server = std::make_unique<httplib::Server>();
  server->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path == "/big" ? std::string(5000, 'b') : "ok", "text/plain");
  });
  Running running(std::move(server));
  const auto client = makeClient({});

  for (const char* path : {"/start", "/0", "/log"}) {
    const auto result = client->send(get(local(running.port(), path)));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->body, "ok");
  }
  EXPECT_EQ(running.connections(), 1u);

  Request big = get(local(running.port(), "/big"));
  big.bodyLimit = 100;
  ASSERT_TRUE(client->send(big)->bodyTooLarge);
  ASSERT_TRUE(client->send(get(local(running.port(), "/after"))).ok());
  EXPECT_EQ(running.connections(), 2u);
}

using testing::KeepAliveService;
using Ending = KeepAliveService::Ending;
using Reply = KeepAliveService::Reply;

const testing::TlsFixture& tls();

Reply answered(std::optional<Ending> whenIdle = std::nullopt) {
  return KeepAliveService::answered("ok", whenIdle);
}

// A kept connection carries the next request only while the service has neither ended it nor sent
// anything unasked on it; a late session ticket does not count. A request that the service read and
// left without a whole answer may have been acted on: it fails, whatever its method, and is never
// sent again by the client.
TEST(HttpClient, KeptConnectionIsUsedOnlyWhileOpenAndARequestReadIsNeverRepeated) {
  const testing::ScopedTrust trust(tls().caFile());
  Reply ticket = answered();
  ticket.lateTicket = true;
  Reply unasked = answered();
  unasked.unasked = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nunasked";
  const Reply cut = KeepAliveService::cut("ok");
  const auto dropped = KeepAliveService::dropped;
  const struct {
    const char* name;
    bool overTls;
    Reply first;         // what the service does after answering the first request
    const char* method;  // of the second request
    Reply second;        // what the service does to the second request
    std::size_t connections;
  } cases[] = {
      {"idle end with close_notify", true, answered(Ending::CloseNotify), "POST", answered(), 2},
      {"idle end with a FIN, TLS", true, answered(Ending::Fin), "POST", answered(), 2},
      {"idle end with a FIN", false, answered(Ending::Fin), "POST", answered(), 2},
      {"idle reset, TLS", true, answered(Ending::Reset), "POST", answered(), 2},
      {"late session ticket", true, ticket, "POST", answered(), 1},
      {"unasked answer, TLS", true, unasked, "GET", answered(), 2},
      {"unasked answer", false, unasked, "GET", answered(), 2},
      {"GET read, then close_notify", true, answered(), "GET", dropped(Ending::CloseNotify), 1},
      {"GET read, then a FIN, TLS", true, answered(), "GET", dropped(Ending::Fin), 1},
      {"GET read, then a cut answer record", true, answered(), "GET", cut, 1},
      {"GET read, then a FIN", false, answered(), "GET", dropped(Ending::Fin), 1},
      {"GET read, then a reset", false, answered(), "GET", dropped(Ending::Reset), 1},
      {"POST read, then a FIN", false, answered(), "POST", dropped(Ending::Fin), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    KeepAliveService service(
        [&](const KeepAliveService::Request&) {
          return ++reads == 1 ? c.first : reads == 2 ? c.second : answered();
        },
        c.overTls ? &tls() : nullptr, 100ms);
    const auto client = makeClient({});
    ASSERT_TRUE(client->send(get(service.url("/first"))).ok());
    service.settle();  // whatever follows the first answer, after it, has reached the client

    Request request = get(service.url(kSecretTarget));
    request.method = c.method;
    if (request.method == "POST") request.body = "tail";
    const auto second = client->send(request);
    if (c.second.kind == Reply::Kind::Answer) {
      EXPECT_EQ(second.ok() ? second->body : second.error().text, "ok");
    } else {
      expectError(second, "connection closed before the response");
    }
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.connections(), c.connections);
  }
}

TEST(HttpClient, FreshConnectionClosedBeforeTheAnswerIsNotRetried) {
  KeepAliveService service([](const auto&) { return KeepAliveService::dropped(Ending::Fin); },
                           nullptr);
  expectError(makeClient({})->send(get(service.url(kSecretTarget))),
              "connection closed before the response");
  EXPECT_EQ(service.connections(), 1u);
}

TEST(HttpClient, UnsupportedSchemeIsRefusedWithoutConnecting) {
  expectError(makeClient({})->send(get("ftp://127.0.0.1/secret-key/s3cr3t")),
              "unsupported URL scheme");
}

const testing::TlsFixture& tls() {
  static const testing::TlsFixture fixture;
  return fixture;
}

std::unique_ptr<httplib::Server> httpsServer(bool wrongHost = false) {
  auto server = wrongHost ? std::make_unique<httplib::SSLServer>(tls().wrongHostCertFile().c_str(),
                                                                 tls().wrongHostKeyFile().c_str())
                          : std::make_unique<httplib::SSLServer>(tls().certFile().c_str(),
                                                                 tls().keyFile().c_str());
  EXPECT_TRUE(server->is_valid());
  server->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("secure " + req.path, "text/plain");
  });
  return server;
}

TEST(HttpsClient, VerifiedServerIsReachedByNameAndByIpAndKeptAlive) {
  const testing::ScopedTrust trust(tls().caFile());
  struct Case {
    const char* listen;
    std::vector<std::string> hosts;  // requested in a row through one client
    std::size_t connections;
  };
  // The literal twice shares one connection; the name is another origin and opens its own.
  for (const Case& c :
       {Case{"127.0.0.1", {"127.0.0.1", "127.0.0.1", "localhost"}, 2}, Case{"::1", {"[::1]"}, 1}}) {
    Running running(httpsServer(), c.listen);
    ASSERT_GT(running.port(), 0) << "cannot listen on " << c.listen;
    const auto client = makeClient({});
    for (const std::string& host : c.hosts) {
      SCOPED_TRACE(host);
      const auto result =
          client->send(get("https://" + host + ":" + std::to_string(running.port()) + "/x"));
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->body, "secure /x");
    }
    EXPECT_EQ(running.connections(), c.connections);
  }
}

// The server names that clients asked for in their TLS handshakes.
struct SeenNames {
  std::mutex mutex;
  std::vector<std::string> names;
  static int record(SSL* ssl, int*, void* self) {
    auto* seen = static_cast<SeenNames*>(self);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    const std::lock_guard lock(seen->mutex);
    seen->names.emplace_back(name != nullptr ? name : "<none>");
    return SSL_TLSEXT_ERR_OK;
  }
};

TEST(HttpsClient, ServerNameIsSentForNamesButNotForAddresses) {
  const testing::ScopedTrust trust(tls().caFile());
  SeenNames seen;
  auto server = std::make_unique<httplib::SSLServer>([&seen](SSL_CTX& ctx) {
    SSL_CTX_set_tlsext_servername_callback(&ctx, &SeenNames::record);
    SSL_CTX_set_tlsext_servername_arg(&ctx, &seen);
    return SSL_CTX_use_certificate_chain_file(&ctx, tls().certFile().c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, tls().keyFile().c_str(), SSL_FILETYPE_PEM) == 1;
  });
  server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  Running running(std::move(server));

  for (const char* host : {"localhost", "127.0.0.1"}) {
    const auto result = makeClient({})->send(
        get("https://" + std::string(host) + ":" + std::to_string(running.port()) + "/"));
    ASSERT_TRUE(result.ok()) << host << ": " << result.error().text;
  }
  const std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"localhost", "<none>"}));
}

TEST(HttpsClient, UntrustedOrWrongHostCertificateIsRefused) {
  struct Case {
    const char* name;
    bool otherCa;
    bool wrongHost;
    const char* host;
  };
  for (const Case& c : {Case{"untrusted issuer", true, false, "127.0.0.1"},
                        Case{"wrong host name", false, true, "localhost"},
                        Case{"IP address only as a DNS name", false, true, "127.0.0.1"}}) {
    SCOPED_TRACE(c.name);
    const testing::ScopedTrust trust(c.otherCa ? tls().otherCaFile() : tls().caFile());
    Running running(httpsServer(c.wrongHost));
    const auto result = makeClient({})->send(get("https://" + std::string(c.host) + ":" +
                                                 std::to_string(running.port()) + kSecretTarget));
    expectError(result, "TLS handshake failed: certificate verify failed");
  }
}

TEST(HttpsClient, ServerThatNeverAnswersTheHandshakeTimesOut) {
  // A listening socket that never accepts: TCP connects, TLS waits forever.
  int port = 0;
  const int listener = listenOnLoopback(port);

  const testing::ScopedTrust trust(tls().caFile());
  const auto start = std::chrono::steady_clock::now();
  const auto result = makeClient({}, Options{300ms})
                          ->send(get("https://127.0.0.1:" + std::to_string(port) + kSecretTarget));
  expectError(result, "request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(listener);
}

TEST(ProxiedClient, HttpsGoesThroughOneKeptTunnelAndLoopbackGoesDirect) {
  const testing::ScopedTrust trust(tls().caFile());
  testing::ConnectProxy proxy;
  Running running(httpsServer());
  const std::string port = std::to_string(running.port());
  EnvList env = {"HTTPS_PROXY=http://user:pa%20ss@127.0.0.1:" + std::to_string(proxy.port())};
  const auto client = makeClient(env);

  // proxied.test is only known to the proxy, which tunnels every CONNECT to 127.0.0.1.
  for (const char* path : {"/start", "/0"}) {
    const auto result = client->send(get("https://proxied.test:" + port + path));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->body, std::string("secure ") + path);
  }
  EXPECT_EQ(proxy.connectTargets(), std::vector<std::string>{"proxied.test:" + port});
  EXPECT_EQ(proxy.seen().at(0).authorization, "Basic dXNlcjpwYSBzcw==");

  ASSERT_TRUE(client->send(get("https://127.0.0.1:" + port + "/direct")).ok());
  EXPECT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(running.connections(), 2u);
}

TEST(ProxiedClient, HttpGoesToTheProxyWithTheAbsoluteTarget) {
  testing::ConnectProxy proxy;
  const auto client = makeClient({"http_proxy=user:pw@127.0.0.1:" + std::to_string(proxy.port())});
  const auto result = client->send(get("http://proxied.test:8080/v1/ping/k?rid=1"));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->body, "proxied");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].requestLine, "GET http://proxied.test:8080/v1/ping/k?rid=1 HTTP/1.1");
  EXPECT_EQ(proxy.seen()[0].authorization, "Basic dXNlcjpwdw==");
}

TEST(ProxiedClient, ProxyFailuresNameTheProxyButNotItsCredentials) {
  testing::ConnectProxy refusing(407);
  struct Case {
    int proxyPort;
    const char* error;
  };
  for (const Case& c : {Case{refusing.port(), "proxy CONNECT returned HTTP 407"},
                        Case{closedPort(), "proxy connection refused"}}) {
    const auto client =
        makeClient({"HTTPS_PROXY=http://user:hunter2@127.0.0.1:" + std::to_string(c.proxyPort)});
    const auto result = client->send(get(std::string("https://proxied.test") + kSecretTarget));
    expectError(result, c.error);
  }
}

}  // namespace
}  // namespace tockwell::http
