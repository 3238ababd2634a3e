// A raw loopback HTTP service that misbehaves on purpose: it refuses, resets, hangs, trickles,
// drops a request it has read, or answers with whatever status and body a test picks, separately
// for the start check-in, for every completion and for event messages. Answers close the
// connection unless the service keeps connections alive. Hung connections are released when the
// service goes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace tockwell::heartbeat::testing {

// Drop: the whole request is read, then the connection is closed without an answer.
enum class Fault { Answer, Reset, Hang, Trickle, Gigantic, Drop };

struct Behaviour {
  Fault fault = Fault::Answer;
  int status = 200;
  std::string body;
};

inline Behaviour answerWith(int status, std::string body = "") {
  return {Fault::Answer, status, std::move(body)};
}
inline Behaviour misbehave(Fault fault) {
  return {fault, 200, ""};
}

// A port on 127.0.0.1 where nothing listens: bound once, then released.
inline int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class FaultService {
 public:
  // Start check-ins get atStart, event messages forNotes, everything else afterwards.
  enum class Connections { CloseAfterAnswer, KeepAlive };
  FaultService(Behaviour atStart, Behaviour afterwards, Behaviour forNotes = answerWith(200),
               Connections connections = Connections::CloseAfterAnswer)
      : atStart_(std::move(atStart)),
        afterwards_(std::move(afterwards)),
        forNotes_(std::move(forNotes)),
        keepAlive_(connections == Connections::KeepAlive) {
    const auto listening = tockwell::testing::listenOnLoopback();
    listener_ = listening.fd;
    port_ = listening.port;
    acceptor_ = std::thread([this] { acceptAll(); });
  }

  ~FaultService() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (std::thread& t : handlers_) t.join();
  }
  FaultService(const FaultService&) = delete;
  FaultService& operator=(const FaultService&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1/ping/key-k/slug-s";
  }
  // The request lines received so far ("GET /v1/ping/key-k/slug-s/start?rid=..."), event
  // messages left out.
  std::vector<std::string> lines() const { return received(false); }
  // The event-message request lines received so far ("POST /v1/ping/key-k/slug-s/log?nid=...").
  std::vector<std::string> noteLines() const { return received(true); }

 private:
  void acceptAll() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads one request: its head, then as many body bytes as Content-Length says.
  bool readRequest(int fd, std::string& line) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    line = data.substr(0, data.find("\r\n"));
    line = line.substr(0, line.rfind(' '));
    std::size_t length = 0;
    std::string head = data.substr(0, headEnd);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
    while (data.size() - headEnd - 4 < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  static void send(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  std::string head(int status, std::size_t length) const {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n" +
           (keepAlive_ ? "" : "Connection: close\r\n") + "\r\n";
  }

  std::vector<std::string> received(bool notes) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> picked;
    for (const std::string& line : lines_) {
      if ((line.find("/log?") != std::string::npos) == notes) picked.push_back(line);
    }
    return picked;
  }

  // Waits until the service goes or the time has passed; true when the service goes.
  bool released(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return released_.wait_for(lock, wait, [this] { return stopping_; });
  }

  void serve(int fd) {
    // A client that stops reading must not hold a writer here for long.
    const timeval sendLimit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    std::string line;
    while (readRequest(fd, line)) {
      const bool start = line.find("/start?") != std::string::npos;
      const bool note = line.find("/log?") != std::string::npos;
      {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      const Behaviour& b = start ? atStart_ : note ? forNotes_ : afterwards_;
      switch (b.fault) {
        case Fault::Answer:
          send(fd, head(b.status, b.body.size()) + b.body);
          if (keepAlive_) continue;  // the next request on this connection
          break;
        case Fault::Drop:
          break;
        case Fault::Reset: {
          // Cut inside the head: a reset after a whole head may or may not reach the client
          // before the head does, and a 200 whose body breaks off still counts as an answer.
          send(fd, head(200, 64).substr(0, 30));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const linger abort{1, 0};  // closing now sends a reset, not an orderly end
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          break;
        }
        case Fault::Hang:
          released(std::chrono::minutes(5));
          break;
        case Fault::Trickle: {
          const std::string body = R"({"run_id":"trickled-run-id-that-takes-far-too-long"})";
          send(fd, head(200, body.size()));
          for (const char c : body) {
            send(fd, std::string(1, c));
            if (released(std::chrono::seconds(1))) break;
          }
          break;
        }
        case Fault::Gigantic: {
          send(fd, head(b.status, std::size_t{10} << 20));
          const std::string block(64 * 1024, '[');
          for (int i = 0; i < 160; ++i) {
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
          }
          break;
        }
      }
      break;
    }
    ::close(fd);
  }

  Behaviour atStart_, afterwards_, forNotes_;
  bool keepAlive_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<std::string> lines_;
  std::vector<std::thread> handlers_;
};

}  // namespace tockwell::heartbeat::testing
