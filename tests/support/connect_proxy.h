// A tiny HTTP proxy on 127.0.0.1 for tests. CONNECT requests are tunnelled, whatever host they
// name, to that port on 127.0.0.1, so nothing ever leaves the loopback interface; any other request
// is answered by the proxy itself with 200 and the body "proxied". Every request is recorded.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tockwell::testing {

class ConnectProxy {
 public:
  // connectStatus is the answer to CONNECT; anything but 200 refuses the tunnel with that status.
  explicit ConnectProxy(int connectStatus = 200);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"

  struct Seen {
    std::string requestLine;    // "CONNECT host:port HTTP/1.1", "GET http://... HTTP/1.1"
    std::string authorization;  // the Proxy-Authorization value, empty when absent
  };
  std::vector<Seen> seen() const;
  std::vector<std::string> connectTargets() const;  // the host:port of each CONNECT served

 private:
  void acceptLoop();
  void serve(int client);

  int connectStatus_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tockwell::testing
