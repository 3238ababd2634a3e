// The HTTP(S) client over Beast and Asio. Every request runs on the calling thread: the io_context
// is run until the request's coroutine finishes or its deadline passes, and at the deadline the
// connection is closed, which ends whatever operation is in flight.
#include "net/http_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "net/http_proxy.h"
#include "net/http_resolve.h"
#include "net/trust_store.h"
#include "version.h"

namespace tockwell::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Message = bhttp::request<bhttp::string_body>;

constexpr std::string_view kUserAgent = "tockwell/" TOCKWELL_VERSION_TEXT;
constexpr std::size_t kChunkSize = std::size_t{16} * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Every byte of an answer counts against its bound, the framing too: status line, headers,
// interim answers, chunk-size lines with their extensions, trailers. Past the body limit an answer
// may carry this much framing, and the read buffer never holds more than kBufferLimit.
constexpr std::size_t kFramingAllowance = std::size_t{256} * 1024;
constexpr std::size_t kBufferLimit = std::size_t{128} * 1024;

auto redirectTo(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// Where the bytes of a request go: straight to the origin, to an HTTP proxy that takes the absolute
// URL, or through a CONNECT tunnel (https behind a proxy).
struct Route {
  Url origin;
  std::optional<Proxy> proxy;
  bool tunnel = false;
  std::string key;  // requests with equal keys may share a connection
};

struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}

  tcp::socket socket;                       // the plain connection, or the tunnel before TLS starts
  std::optional<TlsStream> tls;             // owns the socket once TLS is up
  beast::flat_buffer buffer{kBufferLimit};  // bytes read past the last message
  std::string key;
  bool aborted = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
  void abort() {
    aborted = true;
    error_code ignored;
    lowest().close(ignored);
  }
  // Whether a kept connection can carry another request: the peer has not ended it (end of
  // stream, a reset, or over TLS a close_notify or an alert) and has sent nothing unasked. Over TLS
  // the records that have arrived are taken first, without waiting for more: a late session ticket
  // is consumed and leaves the connection usable.
  bool stillOpen(asio::io_context& io) {
    const Waiting waiting = peek();
    if (waiting == Waiting::Closed) return false;
    if (!tls) return waiting == Waiting::Nothing;
    if (waiting == Waiting::Nothing && !tlsHoldsInput()) return true;
    return takeWaitingRecords(io);
  }

 private:
  enum class Waiting { Nothing, Bytes, Closed };

  // What the socket holds, looked at without reading it or waiting.
  Waiting peek() {
#ifdef _WIN32
    // No per-call MSG_DONTWAIT on Windows: peek with the socket switched to non-blocking.
    error_code ec;
    lowest().non_blocking(true, ec);
    char byte = 0;
    const std::size_t peeked =
        lowest().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    error_code ignored;
    lowest().non_blocking(false, ignored);
    if (ec == asio::error::would_block) return Waiting::Nothing;
    return !ec && peeked > 0 ? Waiting::Bytes : Waiting::Closed;
#else
    char byte = 0;
    const ssize_t n = ::recv(lowest().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Waiting::Bytes;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Waiting::Nothing;
    return Waiting::Closed;
#endif
  }

  // Bytes that came from the socket with the last answer and that TLS has not taken yet.
  bool tlsHoldsInput() {
    SSL* ssl = tls->native_handle();
    return SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
  }

  // Lets TLS read what has arrived, without waiting for more. A read that ends on anything
  // (application data, a close_notify, an alert, end of stream, a reset) rules the connection out.
  // A read still waiting once the socket is drained found only records that TLS handles itself,
  // such as a session ticket: it is cancelled, and the connection stays usable.
  bool takeWaitingRecords(asio::io_context& io) {
    bool ended = false;
    error_code result;
    char byte = 0;
    tls->async_read_some(asio::buffer(&byte, 1), [&](const error_code& ec, std::size_t) {
      ended = true;
      result = ec;
    });
    io.restart();
    io.poll();
    while (!ended) {
      error_code ignored;
      lowest().cancel(ignored);
      io.restart();
      if (io.run_one_for(std::chrono::seconds(1)) == 0) {  // a cancelled read ends at once
        abort();
        io.restart();
        io.run();
        return false;
      }
    }
    return result == asio::error::operation_aborted;
  }
};

// The connection's read buffer as one answer's reads see it: it takes in at most `budget` more
// bytes, so that a service that never ends a line (or sends endless chunk lines, trailers or
// interim answers) meets the end of the budget, which the parser reports as a buffer overflow.
class AnswerBuffer {
 public:
  using const_buffers_type = beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;

  AnswerBuffer(beast::flat_buffer& buffer, std::size_t budget) : buffer_(buffer), left_(budget) {}

  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return std::min(buffer_.max_size(), buffer_.size() + left_); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return buffer_.prepare(n); }
  void commit(std::size_t n) {
    const std::size_t before = buffer_.size();
    buffer_.commit(n);
    const std::size_t taken = buffer_.size() - before;
    left_ -= std::min(left_, taken);
  }
  void consume(std::size_t n) { buffer_.consume(n); }

 private:
  beast::flat_buffer& buffer_;
  std::size_t left_;
};

// The outcome of one request written on one connection.
struct Exchange {
  std::optional<Response> response;
  std::string error;
  bool keep = false;  // the connection may carry the next request
  // The connection turned out closed before any byte of the request was written, so the server
  // cannot have seen it. Once a byte is written, the server may have read the request and acted
  // on it, whatever its method (a check-in GET records a state transition).
  bool unsent = false;
};

bool isClosedByPeer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

std::string connectError(const error_code& ec) {
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::network_unreachable) return "network is unreachable";
  if (ec == asio::error::host_unreachable) return "host is unreachable";
  if (ec == asio::error::timed_out) return "connection timed out";
  return "connection failed";
}

std::string tlsError(const error_code& ec) {
  std::string reason = "connection failed";
  if (isClosedByPeer(ec)) {
    reason = "connection closed";
  } else if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* text = ::ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      reason = text;
    }
  }
  return "TLS handshake failed: " + reason;
}

std::string readError(const error_code& ec) {
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream) {
    return "invalid HTTP response";
  }
  return "reading the response failed";
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
  });
}

bool isFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string connectAuthority(const Url& url) {
  Url withPort = url;
  withPort.port = effectivePort(url);
  return hostHeader(withPort);
}

bool isIpLiteral(const std::string& host) {
  error_code notAddress;
  asio::ip::make_address(host, notAddress);
  return !notAddress;
}

// TLS 1.2 is the floor, raised to only where the system's configuration (a crypto policy, say)
// asks for less; a higher minimum stays as configured, and so do its groups, ciphers and
// signature algorithms.
bool raiseToTls12(SSL_CTX* context) {
  const long configured = SSL_CTX_get_min_proto_version(context);  // 0: no minimum
  if (configured >= TLS1_2_VERSION) return true;
  return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
}

// Opens TCP to the first endpoint that answers, then the tunnel and TLS where the route needs them.
asio::awaitable<void> openConnection(Connection& c, const std::vector<tcp::endpoint>& endpoints,
                                     const Route& route, asio::ssl::context* tls,
                                     std::string& error) {
  error_code ec;
  if (c.aborted) co_return;
  co_await asio::async_connect(c.socket, endpoints, redirectTo(ec));
  if (ec) {
    error = (route.proxy ? "proxy " : "") + connectError(ec);
    co_return;
  }
  c.socket.set_option(tcp::no_delay(true), ec);

  if (route.tunnel) {
    const std::string authority = connectAuthority(route.origin);
    bhttp::request<bhttp::empty_body> connect{bhttp::verb::connect, authority, 11};
    connect.set(bhttp::field::host, authority);
    connect.set(bhttp::field::user_agent, kUserAgent);
    if (!route.proxy->authorization.empty()) {
      connect.set(bhttp::field::proxy_authorization, route.proxy->authorization);
    }
    co_await bhttp::async_write(c.socket, connect, redirectTo(ec));
    if (ec) {
      error = "proxy CONNECT failed";
      co_return;
    }
    bhttp::response_parser<bhttp::empty_body> answer;
    answer.skip(true);  // a CONNECT answer has no body
    answer.header_limit(kHeaderLimit);
    AnswerBuffer bounded(c.buffer, kFramingAllowance);
    co_await bhttp::async_read_header(c.socket, bounded, answer, redirectTo(ec));
    if (ec) {
      error = "proxy CONNECT failed";
      co_return;
    }
    const unsigned status = answer.get().result_int();
    if (status < 200 || status > 299) {
      error = "proxy CONNECT returned HTTP " + std::to_string(status);
      co_return;
    }
    if (c.buffer.size() != 0) {
      error = "proxy CONNECT failed";
      co_return;
    }
  }

  if (route.origin.scheme != "https" || c.aborted) co_return;
  c.tls.emplace(std::move(c.socket), *tls);
  SSL* ssl = c.tls->native_handle();
  const std::string& host = route.origin.host;
  // Names are sent as SNI and checked against DNS names; IP literals only against IP addresses.
  const bool named = isIpLiteral(host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                               SSL_set1_host(ssl, host.c_str()) == 1;
  if (!named) {
    error = "TLS handshake failed: invalid host name";
    co_return;
  }
  co_await c.tls->async_handshake(asio::ssl::stream_base::client, redirectTo(ec));
  if (ec) error = tlsError(ec);
}

// Writes the request and reads the answer, at most limit body bytes of it.
template <class Stream>
asio::awaitable<void> exchange(Connection& c, Stream& stream, const Message& message,
                               std::size_t limit, Exchange& out) {
  error_code ec;
  if (c.aborted) co_return;
  const std::size_t written = co_await bhttp::async_write(stream, message, redirectTo(ec));
  if (ec) {
    out.error = "sending the request failed";
    out.unsent = written == 0 && isClosedByPeer(ec);
    co_return;
  }

  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  AnswerBuffer bounded(c.buffer, limit + kFramingAllowance);
  bool receivedAny = false;
  for (;;) {  // interim 1xx answers are skipped
    parser.emplace();
    parser->body_limit(boost::none);  // the body is bounded below, by limit
    parser->header_limit(kHeaderLimit);
    if (message.method() == bhttp::verb::head) parser->skip(true);
    co_await bhttp::async_read_header(stream, bounded, *parser, redirectTo(ec));
    receivedAny = receivedAny || parser->got_some() || c.buffer.size() != 0;
    if (ec) {
      const bool closedUnanswered = !receivedAny && isClosedByPeer(ec);
      out.error = closedUnanswered ? "connection closed before the response" : readError(ec);
      co_return;
    }
    const unsigned status = parser->get().result_int();
    if (status >= 200 || status == 101 || status < 100) break;
  }

  // The answer exists from here on; a body that cannot be read to its end leaves it incomplete.
  out.response.emplace();
  Response& response = *out.response;
  response.status = static_cast<int>(parser->get().result_int());
  response.bodyIncomplete = true;
  std::array<char, kChunkSize> chunk{};
  while (!parser->is_done()) {
    // Never ask for more than one byte past the limit: that byte is enough to know it is exceeded.
    const std::size_t left = limit - response.body.size();
    const std::size_t room = left >= chunk.size() ? chunk.size() : left + 1;
    parser->get().body().data = chunk.data();
    parser->get().body().size = room;
    co_await bhttp::async_read(stream, bounded, *parser, redirectTo(ec));
    if (ec == bhttp::error::need_buffer) ec = {};
    response.body.append(chunk.data(), room - parser->get().body().size);
    if (response.body.size() > limit) {
      response.body.resize(limit);
      response.bodyTooLarge = true;
      break;
    }
    if (ec) co_return;
  }
  response.bodyIncomplete = false;
  out.keep = !response.bodyTooLarge && parser->keep_alive() && c.buffer.size() == 0;
}

class BeastClient final : public Client {
 public:
  BeastClient(ProxySettings proxies, Options options)
      : proxies_(std::move(proxies)), options_(options) {}

  // Running out of descriptors, threads or memory is a failure of this request like any other:
  // Asio and Beast report it by throwing, and nothing they throw may end the process.
  Result<Response> send(const Request& request) override {
    try {
      return sendOnce(request);
    } catch (const std::exception&) {
      kept_.reset();
      io_.reset();
      return Error{"request failed"};
    }
  }

 private:
  Result<Response> sendOnce(const Request& request) {
    const auto now = Clock::now();
    auto deadline = now + options_.totalTimeout;
    if (request.deadline && *request.deadline < deadline) deadline = *request.deadline;
    if (deadline <= now) return Error{"request timed out", ErrorKind::TimedOut};

    auto route = routeFor(request.url);
    if (!route) return route.error();
    auto message = buildMessage(request, *route);
    if (!message) return message.error();
    if (!io_) io_ = std::make_unique<asio::io_context>(1);

    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Connection> connection = takeKept(route->key);
      const bool reused = connection != nullptr;
      if (!reused) {
        auto opened = open(*route, deadline);
        if (!opened) return opened.error();
        connection = std::move(*opened);
      }
      Exchange result;
      const auto ran = connection->tls ? runUntil(exchange(*connection, *connection->tls, *message,
                                                           request.bodyLimit, result),
                                                  deadline, *connection)
                                       : runUntil(exchange(*connection, connection->socket,
                                                           *message, request.bodyLimit, result),
                                                  deadline, *connection);
      // Past the deadline, an answer whose status arrived is still the answer.
      if (!ran && !result.response) return ran.error();
      if (!result.response) {
        // A kept connection that turned out closed before any of the request was written: send
        // it on a fresh connection, once. (One found closed while idle was never used.) Every
        // other failure is the caller's, whose own attempts and waits decide what comes next.
        if (reused && result.unsent && attempt == 0) continue;
        return Error{result.error.empty() ? "request failed" : result.error};
      }
      if (ran && result.keep) kept_ = std::move(connection);
      return std::move(*result.response);
    }
  }

  Result<Route> routeFor(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https") return Error{"unsupported URL scheme"};
    if (url.host.empty()) return Error{"invalid URL"};
    auto proxy = chooseProxy(proxies_, url);
    if (!proxy) return proxy.error();
    Route route;
    route.origin = url;
    route.proxy = std::move(*proxy);
    route.tunnel = route.proxy && url.scheme == "https";
    route.key = url.scheme + "://" + connectAuthority(url);
    if (route.proxy) {
      route.key +=
          " via " + route.proxy->host + " " + route.proxy->port + " " + route.proxy->authorization;
    }
    return route;
  }

  static Result<Message> buildMessage(const Request& request, const Route& route) {
    if (!isToken(request.method)) return Error{"invalid request method"};
    for (const auto& [name, value] : request.headers) {
      if (!isToken(name) || !isFieldValue(value)) return Error{"invalid request header"};
    }
    Message message;
    message.version(11);
    if (const auto verb = bhttp::string_to_verb(request.method); verb != bhttp::verb::unknown) {
      message.method(verb);
    } else {
      message.method_string(request.method);
    }
    // A plain HTTP proxy gets the absolute URL; everyone else the origin-form target.
    const std::string target = requestTarget(route.origin);
    message.target(route.proxy && !route.tunnel
                       ? route.origin.scheme + "://" + hostHeader(route.origin) + target
                       : target);
    message.set(bhttp::field::host, hostHeader(route.origin));
    message.set(bhttp::field::user_agent, kUserAgent);
    if (route.proxy && !route.tunnel && !route.proxy->authorization.empty()) {
      message.set(bhttp::field::proxy_authorization, route.proxy->authorization);
    }
    for (const auto& [name, value] : request.headers) {
      const auto field = bhttp::string_to_field(name);
      if (field == bhttp::field::host || field == bhttp::field::user_agent) {
        message.set(field, value);
      } else {
        message.insert(name, value);
      }
    }
    message.body() = request.body;
    message.prepare_payload();  // Content-Length for a body, and for POST and PUT without one
    return message;
  }

  std::unique_ptr<Connection> takeKept(const std::string& key) {
    std::unique_ptr<Connection> kept = std::move(kept_);
    if (kept && kept->key == key && kept->stillOpen(*io_)) return kept;
    return nullptr;  // a kept connection to another origin is closed here
  }

  Result<std::unique_ptr<Connection>> open(const Route& route, Clock::time_point deadline) {
    const auto endpoints =
        route.proxy ? resolveHost(route.proxy->host, route.proxy->port, deadline)
                    : resolveHost(route.origin.host, effectivePort(route.origin), deadline);
    if (!endpoints) {
      const std::string& text = endpoints.error().text;
      if (!route.proxy || endpoints.error().kind == ErrorKind::TimedOut) return endpoints.error();
      return Error{"proxy " + text};
    }
    asio::ssl::context* tls = nullptr;
    if (route.origin.scheme == "https") {
      auto context = tlsContext();
      if (!context) return context.error();
      tls = *context;
    }
    auto connection = std::make_unique<Connection>(*io_);
    connection->key = route.key;
    std::string error;
    const auto ran =
        runUntil(openConnection(*connection, *endpoints, route, tls, error), deadline, *connection);
    if (!ran) return ran.error();
    if (!error.empty()) return Error{error};
    return connection;
  }

  // The TLS settings, made on the first https request: TLS 1.2 or later (or the system's higher
  // minimum), the peer verified against
  // OpenSSL's default trust store (which honours SSL_CERT_FILE and SSL_CERT_DIR).
  Result<asio::ssl::context*> tlsContext() {
    if (tls_) return tls_.get();
    // OpenSSL would otherwise free every table it built at exit, which costs a run about as much
    // as verifying the server's certificate; the process ends there, and with it the memory.
    // Only OpenSSL's first initialisation can say so, and nothing initialises it before this.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) return Error{"TLS set-up failed"};
    // Made here rather than by Asio, whose client method lowers the minimum version to TLS 1.0
    // right after OpenSSL applied the system's configuration to the new context.
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) return Error{"TLS set-up failed"};
    auto context = std::make_unique<asio::ssl::context>(made);
    SSL_CTX_set_options(made, SSL_OP_NO_COMPRESSION);
    error_code ec;
    if (!installTrustStore(context->native_handle()) || !raiseToTls12(context->native_handle())) {
      return Error{"TLS set-up failed"};
    }
    context->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) return Error{"TLS set-up failed"};
    tls_ = std::move(context);
    return tls_.get();
  }

  // Runs one task of the connection until it ends or the deadline passes; at the deadline the
  // connection is closed and the aborted operations are drained.
  Result<void> runUntil(asio::awaitable<void> task, Clock::time_point deadline,
                        Connection& connection) {
    bool finished = false;
    bool threw = false;
    asio::co_spawn(*io_, std::move(task), [&](const std::exception_ptr& failure) {
      finished = true;
      threw = failure != nullptr;
    });
    io_->restart();
    while (!finished && io_->run_one_until(deadline) > 0) {
    }
    if (!finished) {
      connection.abort();
      io_->run();
      return Error{"request timed out", ErrorKind::TimedOut};
    }
    if (threw) {
      connection.abort();
      return Error{"request failed"};
    }
    return {};
  }

  ProxySettings proxies_;
  Options options_;
  // Made on first use, so that a process that sends nothing pays for nothing. The connection goes
  // before the io_context it belongs to.
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::unique_ptr<Connection> kept_;
};

}  // namespace

std::unique_ptr<Client> makeClient(const EnvList& env, Options options) {
  return std::make_unique<BeastClient>(proxySettingsFrom(env), options);
}

}  // namespace tockwell::http
