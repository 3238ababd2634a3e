#include "support/served.h"

#include <chrono>
#include <stdexcept>

namespace tockwell::testing {

Served::Served(std::unique_ptr<httplib::Server> server, const char* address)
    : server_(std::move(server)),
      tls_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr) {
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    const std::lock_guard lock(mutex_);
    clientPorts_.insert(request.remote_port);
    ++requests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_->bind_to_any_port(address);
  if (port_ <= 0) return;  // the caller checks port() (an address this machine lacks, say)
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The loop starts at once; a machine that keeps it from starting for ten seconds fails the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > until) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("the loopback server did not start");
    }
    std::this_thread::yield();
  }
}

Served::~Served() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string Served::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::size_t Served::connections() const {
  const std::lock_guard lock(mutex_);
  return clientPorts_.size();
}

int Served::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tockwell::testing
