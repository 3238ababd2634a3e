// The one way tests serve HTTP on the loopback: a cpp-httplib server, plain or TLS, with its routes
// set, bound to a free port and served from its own thread from the moment it is made until it
// goes. It waits for the accept loop before it returns, so that a stop is never lost (and the
// join never waits for ever). Remembers the client port of every request, which tells the
// connections apart.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tockwell::testing {

class Served {
 public:
  explicit Served(std::unique_ptr<httplib::Server> server, const char* address = "127.0.0.1");
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or https for a TLS server.
  std::string origin() const;
  std::size_t connections() const;
  int requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::set<int> clientPorts_;
  int requests_ = 0;
};

}  // namespace tockwell::testing
