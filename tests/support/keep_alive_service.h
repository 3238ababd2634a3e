// A loopback HTTP service, plain or over TLS, that keeps its connections alive and does to each
// request what a script says: answers it, or reads it and ends the connection without a whole
// answer; after an answer it may end the connection once it has been idle, with or without a TLS
// close_notify, as services do at their keep-alive time-out. Every request it reads is recorded,
// so that a test can tell a request that never arrived from one that arrived twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tockwell::testing {

class TlsFixture;

class KeepAliveService {
 public:
  // How the service ends a connection: a TLS close_notify and then a FIN, a FIN alone (over TLS:
  // without a close_notify), or a reset.
  enum class Ending { CloseNotify, Fin, Reset };

  struct Request {
    std::size_t connection = 0;  // connections are numbered from 0 in the order accepted
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string header(std::string_view lowerCaseName) const;  // empty when absent
  };

  struct Reply {
    enum class Kind {
      Answer,     // the status and body; the connection stays open
      Drop,       // no answer: the connection is ended by `ending`
      CutAnswer,  // the first half of the answer's bytes (over TLS: of its record), then a FIN
      Flood,      // body as the raw start of an answer, then `unasked` again and again, for ever
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    Ending ending = Ending::Fin;
    // After an answer: the connection is ended this way once it has been idle for the idle time.
    std::optional<Ending> whenIdle;
    bool lateTicket = false;  // after an answer, over TLS: one more session ticket is sent
    std::string unasked;      // after an answer: bytes sent as if a second answer
  };
  using Script = std::function<Reply(const Request&)>;

  // An answer, a request read and dropped, and an answer cut short.
  static Reply answered(std::string body, std::optional<Ending> whenIdle = std::nullopt);
  static Reply dropped(Ending ending);
  static Reply cut(std::string body);
  // An answer that never ends: its first bytes, then the same bytes repeated until the client goes.
  static Reply flood(std::string start, std::string repeated);

  // tls null: plain HTTP; otherwise HTTPS with the fixture's server certificate. The script is
  // called for one request at a time.
  KeepAliveService(Script script, const TlsFixture* tls,
                   std::chrono::milliseconds idleTime = std::chrono::milliseconds{0});
  ~KeepAliveService();
  KeepAliveService(const KeepAliveService&) = delete;
  KeepAliveService& operator=(const KeepAliveService&) = delete;

  std::string url(const std::string& pathAndQuery) const;  // "http(s)://127.0.0.1:PORT" + it
  std::vector<Request> requests() const;
  std::size_t connections() const;

  // Waits until `count` idle connections have been ended; false when that takes over 10 s. An
  // ending counts once the client's system has acknowledged it, so the client can see it.
  bool waitForIdleEndings(std::size_t count) const;
  // Waits until every request read has been dealt with and every idle ending due has happened.
  void settle() const;

 private:
  struct Connection;
  void acceptAll();
  void serve(int fd, std::size_t number);
  bool readRequest(Connection& c, Request& request);
  void answer(Connection& c, const Reply& reply);
  void end(Connection& c, Ending ending, bool idle);
  void changeCounts(int busy, int idleDue, int idleEnded);

  Script script_;
  std::chrono::milliseconds idleTime_;
  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex scriptMutex_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::vector<int> open_;  // descriptors of live connections, shut down when the service goes
  std::vector<std::thread> workers_;
  std::size_t accepted_ = 0;
  int busy_ = 0;     // connections between reading a request and waiting for the next one
  int idleDue_ = 0;  // connections that are to be ended once idle
  std::size_t idleEnded_ = 0;
};

}  // namespace tockwell::testing
