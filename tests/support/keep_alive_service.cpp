/*
 * Serves scripted HTTP/1.1 answers, plain or over TLS, on loopback connections that stay open
 * between requests, so that a test decides how and when each one ends. An acceptor thread starts
 * one worker per connection; the worker reads a request, records it, asks the script for a reply
 * and then answers, floods, cuts or drops. mutex_ guards the records, the open descriptors and the
 * counts, whose changes wake settle and waitForIdleEndings. The destructor stops the acceptor
 * first, then shuts the open connections down and joins the workers.
 */
#include "support/keep_alive_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/loopback_listener.h"
#include "support/tls_fixture.h"

namespace tockwell::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = std::size_t{64} * 1024;

std::string lowerCase(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 may have; hence the
  // cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// send may take only part of the bytes, so the rest is offered again until none is left or the
// connection fails.
bool sendRaw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Once the client's system has acknowledged the FIN, the close_notify before it has arrived there
// too: the client finds the connection closed however soon it looks.
void waitUntilFinAcknowledged(int fd) {
  // The socket stays in FIN_WAIT1 until the FIN is acknowledged, so any other state ends the wait;
  // two seconds bound it when no acknowledgement comes.
  for (const auto end = Clock::now() + 2s; Clock::now() < end;) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        info.tcpi_state != TCP_FIN_WAIT1) {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Content-Length tells the client where the body ends, which lets it reuse the connection without
// waiting for a close.
std::string answerBytes(const KeepAliveService::Reply& reply) {
  return "HTTP/1.1 " + std::to_string(reply.status) +
         " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
}

}  // namespace

struct KeepAliveService::TlsContext {
  SSL_CTX* context = nullptr;
  ~TlsContext() { SSL_CTX_free(context); }
};

// Belongs to one worker, so it needs no lock. A null ssl means a plain connection, and an fd of -1
// means that end has already closed it.
struct KeepAliveService::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string pending;  // bytes read past the last request

  ssize_t readSome(char* buffer, std::size_t size) {
    if (ssl == nullptr) return ::recv(fd, buffer, size, 0);
    return SSL_read(ssl, buffer, static_cast<int>(size));
  }
  bool write(std::string_view bytes) {
    if (ssl == nullptr) return sendRaw(fd, bytes);
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  // poll sees only the socket; bytes already in pending or decrypted inside OpenSSL would go
  // unnoticed without this check.
  bool holdsUnread() const { return !pending.empty() || (ssl != nullptr && SSL_pending(ssl) > 0); }
};

// Without whenIdle the connection stays open for further requests until the client or the service
// ends it.
KeepAliveService::Reply KeepAliveService::answered(std::string body,
                                                   std::optional<Ending> whenIdle) {
  Reply reply;
  reply.body = std::move(body);
  reply.whenIdle = whenIdle;
  return reply;
}

KeepAliveService::Reply KeepAliveService::dropped(Ending ending) {
  Reply reply;
  reply.kind = Reply::Kind::Drop;
  reply.ending = ending;
  return reply;
}

KeepAliveService::Reply KeepAliveService::cut(std::string body) {
  Reply reply;
  reply.kind = Reply::Kind::CutAnswer;
  reply.body = std::move(body);
  return reply;
}

// repeated must hold at least one byte, because serve appends it until a block reaches 16 KiB.
KeepAliveService::Reply KeepAliveService::flood(std::string start, std::string repeated) {
  Reply reply;
  reply.kind = Reply::Kind::Flood;
  reply.body = std::move(start);
  reply.unasked = std::move(repeated);
  reply.ending = Ending::Reset;
  return reply;
}

// readRequest stores names in lower case, so the argument must be lower case too. The first of
// several equal names wins, and an absent header looks like an empty one.
std::string KeepAliveService::Request::header(std::string_view lowerCaseName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerCaseName) return value;
  }
  return {};
}

KeepAliveService::KeepAliveService(Script script, const TlsFixture* tls,
                                   std::chrono::milliseconds idleTime)
    : script_(std::move(script)), idleTime_(idleTime) {
  if (tls != nullptr) {
    tls_ = std::make_unique<TlsContext>();
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (tls_->context == nullptr ||
        SSL_CTX_use_certificate_chain_file(tls_->context, tls->certFile().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->context, tls->keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("keep-alive service: TLS set-up failed");
    }
  }
  const LoopbackListener listening = listenOnLoopback();
  listener_ = listening.fd;
  port_ = listening.port;
  // Started last, because the thread uses listener_ and tls_ at once.
  acceptor_ = std::thread([this] { acceptAll(); });
}

KeepAliveService::~KeepAliveService() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock that acceptAll holds while it registers a connection, so none is added to
    // open_ or workers_ after this.
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    // Wakes workers blocked in a read; each closes its own descriptor.
    const std::lock_guard lock(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, which each worker needs in order to finish; with the acceptor gone,
  // workers_ no longer changes.
  for (std::thread& worker : workers_) worker.join();
  ::close(listener_);
}

std::string KeepAliveService::url(const std::string& pathAndQuery) const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) +
         pathAndQuery;
}

std::vector<KeepAliveService::Request> KeepAliveService::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t KeepAliveService::connections() const {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

// count is the total since the service started, not since this call; false means that it was not
// reached within ten seconds.
bool KeepAliveService::waitForIdleEndings(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return idleEnded_ >= count; });
}

// Waits until no request is being handled and no idle ending is still due; after ten seconds it
// returns all the same, without saying so.
void KeepAliveService::settle() const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 10s, [&] { return busy_ == 0 && idleDue_ == 0; });
}

// The arguments are differences, applied in one step. After an answer, busy -1 and idleDue +1 must
// come together, or settle could see both at zero and return before the ending.
void KeepAliveService::changeCounts(int busy, int idleDue, int idleEnded) {
  {
    const std::lock_guard lock(mutex_);
    busy_ += busy;
    idleDue_ += idleDue;
    idleEnded_ += static_cast<std::size_t>(idleEnded);
  }
  changed_.notify_all();
}

void KeepAliveService::acceptAll() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // The destructor's shutdown of the listener makes accept4 fail, which ends the thread.
    if (fd < 0) return;
    // Held from the check to the registration: the destructor either finds the descriptor in open_
    // or it is closed here.
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    const int on = 1;  // each answer goes out at once, as a service's would
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    open_.push_back(fd);
    const std::size_t number = accepted_++;
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void KeepAliveService::serve(int fd, std::size_t number) {
  // A client that has gone makes a write fail here, never the test process end by SIGPIPE.
  sigset_t pipe;
  // sendRaw suppresses the signal by itself, but OpenSSL's socket writes do not.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  Connection c;
  c.fd = fd;
  bool open = true;
  if (tls_) {
    c.ssl = SSL_new(tls_->context);
    open = c.ssl != nullptr && SSL_set_fd(c.ssl, fd) == 1 && SSL_accept(c.ssl) == 1;
  }
  // Holds a value exactly while this connection is counted in idleDue_, so every way out of the
  // wait below has to take that count back.
  std::optional<Ending> idleEnding;
  while (open) {
    // Waits for the next request; an ending due once idle comes first when the idle time passes.
    const auto idleEnd = Clock::now() + idleTime_;
    bool readable = c.holdsUnread();
    bool stopping = false;
    while (!readable && !stopping) {
      // Short slices let the worker notice stopping_ within about 50 ms even when the client stays
      // silent.
      auto slice = 50ms;
      if (idleEnding) {
        // Rounded up so that the ending never comes early: 0.3 ms left gives a poll of 1 ms, where
        // truncation would give 0 and end the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(idleEnd - Clock::now());
        if (left <= 0ms) break;
        slice = std::min(slice, left);
      }
      pollfd p{fd, POLLIN, 0};
      // poll also reports a connection that the client has closed; readRequest then fails and the
      // loop ends.
      readable = ::poll(&p, 1, static_cast<int>(slice.count())) > 0;
      const std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    if (idleEnding && !readable && !stopping) {
      end(c, *idleEnding, true);
      changeCounts(0, -1, 1);
      break;
    }
    Request request;
    request.connection = number;
    if (stopping || !readable || !readRequest(c, request)) {
      // The ending is no longer due but did not take place either, so idleEnded_ stays as it is.
      if (idleEnding) changeCounts(0, -1, 0);
      break;
    }
    changeCounts(1, idleEnding ? -1 : 0, 0);
    idleEnding.reset();
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Reply reply;
    {
      // Scripts of different connections run one at a time. mutex_ is free meanwhile, so a script
      // may call requests(), but settle would wait on the very request being handled.
      const std::lock_guard lock(scriptMutex_);
      reply = script_(request);
    }
    if (reply.kind == Reply::Kind::Answer) {
      answer(c, reply);
      idleEnding = reply.whenIdle;
      changeCounts(-1, idleEnding ? 1 : 0, 0);
      continue;
    }
    if (reply.kind == Reply::Kind::Flood) {
      // Until the client closes, or the service goes and shuts the connection down.
      std::string block;
      while (block.size() < std::size_t{16} * 1024) block += reply.unasked;
      if (c.write(reply.body)) {
        while (c.write(block)) {
        }
      }
    }
    if (reply.kind == Reply::Kind::CutAnswer) {
      // Content-Length still names the full body. With status 200 and a 100-byte body, the plain
      // answer has 78 + 100 = 178 bytes, and the 89 sent hold the head and 11 bytes of body.
      std::string wire = answerBytes(reply);
      if (c.ssl != nullptr) {
        // The record is made in memory, and only its first half reaches the client.
        BIO* memory = BIO_new(BIO_s_mem());
        // c.ssl now owns memory and frees it in SSL_free, while reads still go to the socket. data
        // points into that memory, hence the copy into wire.
        SSL_set0_wbio(c.ssl, memory);
        SSL_write(c.ssl, wire.data(), static_cast<int>(wire.size()));
        char* data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        wire.assign(data, static_cast<std::size_t>(std::max(size, 0L)));
      }
      sendRaw(fd, std::string_view(wire).substr(0, wire.size() / 2));
      // No close_notify follows, so over TLS the client meets a bare end of stream in the middle
      // of a record.
      reply.ending = Ending::Fin;
    }
    end(c, reply.ending, false);
    changeCounts(-1, 0, 0);
    break;
  }
  // SSL_set_fd leaves closing the descriptor to the caller, so this is in order whether or not end
  // has closed it.
  if (c.ssl != nullptr) SSL_free(c.ssl);
  const std::lock_guard lock(mutex_);
  if (c.fd >= 0) {
    open_.erase(std::find(open_.begin(), open_.end(), c.fd));
    ::close(c.fd);
  }
}

// Returns false when the client closes, a read fails or the head grows past the limit. Bytes
// beyond this request stay in c.pending for the next call.
bool KeepAliveService::readRequest(Connection& c, Request& request) {
  char buffer[4096];
  std::size_t headEnd = 0;
  while ((headEnd = c.pending.find("\r\n\r\n")) == std::string::npos) {
    if (c.pending.size() > kHeadLimit) return false;
    const ssize_t n = c.readSome(buffer, sizeof buffer);
    if (n <= 0) return false;
    c.pending.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string_view head(c.pending.data(), headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view first = head.substr(0, lineEnd);
  const std::size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target starts at 4 and has 10 - 3
  // - 1 = 6 characters.
  request.target = std::string(first.substr(space + 1, first.rfind(' ') - space - 1));
  std::size_t length = 0;
  // head stops before the blank line, so its last header has no line end after it; find then gives
  // npos and the loop ends.
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lowerCase(std::string(line.substr(0, colon)));
    std::string value = trimmed(line.substr(colon + 1));
    if (name == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // The 4 is the blank line's "\r\n\r\n": with 60 bytes pending and headEnd at 40, 16 bytes of the
  // body are there. Without a Content-Length the body counts as empty.
  while (c.pending.size() - headEnd - 4 < length) {
    const ssize_t n = c.readSome(buffer, sizeof buffer);
    if (n <= 0) return false;
    c.pending.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = c.pending.substr(headEnd + 4, length);
  c.pending.erase(0, headEnd + 4 + length);
  return true;
}

void KeepAliveService::answer(Connection& c, const Reply& reply) {
  c.write(answerBytes(reply));
  if (reply.lateTicket && c.ssl != nullptr) {
    // This call only queues the ticket; the handshake call after it sends it, so it reaches the
    // client behind a complete answer.
    SSL_new_session_ticket(c.ssl);
    SSL_do_handshake(c.ssl);
  }
  c.write(reply.unasked);
}

// Leaves c.fd at -1, which tells serve that there is nothing left to close. On a plain connection
// CloseNotify acts like Fin.
void KeepAliveService::end(Connection& c, Ending ending, bool idle) {
  if (ending == Ending::Reset) {
    const linger abort{1, 0};  // closing now sends a reset, not an orderly end
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    if (ending == Ending::CloseNotify && c.ssl != nullptr) SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
    // A client waiting for an answer sees the end whenever it comes; an idle one must have it
    // before its next request, or that request would meet a connection still open.
    if (idle) waitUntilFinAcknowledged(c.fd);
  }
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // the system has since given to something else.
  const std::lock_guard lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), c.fd));
  ::close(c.fd);
  c.fd = -1;
}

}  // namespace tockwell::testing
