/*
 * Accepts connections on one thread and serves each client on a worker thread of its own. A worker
 * reads the request head, records it in seen_ under mutex_, then answers it or tunnels bytes with
 * pump. Loops that wait for input poll in short slices and look at the atomic stopping_ between
 * them, which is how the destructor ends the threads.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace tockwell::testing {
namespace {

// The longest a single poll waits before its loop looks at stopping_ again.
constexpr int kPollMillis = 50;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// send may take just part of the data, so the rest is offered again. MSG_NOSIGNAL turns a vanished
// peer into a false result instead of SIGPIPE. Empty data succeeds without a send, which serve
// relies on when nothing followed the head.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the end of the request head; what came after it stays in rest.
bool readHead(int fd, const std::atomic<bool>& stopping, std::string& head, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so the data can pass 64 KiB by at most one buffer.
    if (stopping || data.size() > std::size_t{64} * 1024) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // The 4 keeps the blank line in head. After a CONNECT these extra bytes already belong to the
  // tunnel.
  const auto end = data.find("\r\n\r\n") + 4;
  head = data.substr(0, end);
  rest = data.substr(end);
  return true;
}

// Compares names without regard to case and returns the first match, less its leading spaces; a
// missing header gives an empty string. The head must end with its blank line, as readHead leaves
// it: that stops the loop.
std::string headerValue(const std::string& head, std::string_view name) {
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view text(head.data() + start, end - start);
    const auto colon = text.find(':');
    // Equal length is settled first, so the loop below stays within both strings.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        same = same && std::tolower(static_cast<unsigned char>(text[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    line = end;
  }
  return {};
}

// Copies bytes both ways until either side closes or the proxy stops.
void pump(int a, int b, const std::atomic<bool>& stopping) {
  char buffer[16 * 1024];
  while (!stopping) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, kPollMillis) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error is read as well: recv then reports it, and the whole tunnel ends, not
      // just one direction.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 ||
          !sendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace

// Port 0 lets the system pick a free port, which getsockname then reports. The thread starts last
// because it uses listener_ at once.
ConnectProxy::ConnectProxy(int connectStatus) : connectStatus_(connectStatus) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  socklen_t size = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    throw std::runtime_error("connect proxy: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // The acceptor goes first: it is the one thread that adds to workers_, so the list stands still
  // for the loop below.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listener_);
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ConnectProxy::Seen> ConnectProxy::seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> ConnectProxy::connectTargets() const {
  std::vector<std::string> targets;
  for (const Seen& s : seen()) {
    if (s.requestLine.starts_with("CONNECT ")) {
      // In "CONNECT h.example:443 HTTP/1.1" the last space is at 21, and 21 - 8 gives the 13
      // characters of "h.example:443". Refused requests are listed too.
      targets.push_back(s.requestLine.substr(8, s.requestLine.rfind(' ') - 8));
    }
  }
  return targets;
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    workers_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  std::string rest;
  if (!readHead(client, stopping_, head, rest)) return;
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  {
    // Recorded before any answer goes out, so a client that has its answer finds its request in
    // seen().
    const std::lock_guard lock(mutex_);
    seen_.push_back({requestLine, headerValue(head, "Proxy-Authorization")});
  }
  if (!requestLine.starts_with("CONNECT ")) {
    sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    return;
  }
  if (connectStatus_ != 200) {
    sendAll(client, "HTTP/1.1 " + std::to_string(connectStatus_) +
                        " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string authority = requestLine.substr(8, requestLine.rfind(' ') - 8);
  // Just the port is used: "h.example:8443" leads to 8443 on loopback. Searching from the right
  // also copes with the colons in "[::1]:9".
  const int port = std::stoi(authority.substr(authority.rfind(':') + 1));
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(port);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The bytes in rest go upstream before pump starts, as pump sees just what is still in the
    // sockets.
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  } else if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
             sendAll(upstream, rest)) {
    pump(client, upstream, stopping_);
  }
  if (upstream >= 0) ::close(upstream);
}

}  // namespace tockwell::testing
