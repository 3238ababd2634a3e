#include "net/http_resolve.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "text/ascii.h"

namespace tockwell::http {
namespace {

using boost::asio::ip::tcp;

// The system resolver cannot be cancelled, so a lookup runs on a thread of its own that owns this
// state together with the caller; a caller that gives up at its deadline just leaves the thread to
// finish and free it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<tcp::endpoint> endpoints;
};

void lookUp(const std::shared_ptr<Lookup>& lookup, const std::string& host, unsigned short port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<tcp::endpoint> endpoints;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      tcp::endpoint endpoint;
      if (a->ai_addrlen > endpoint.capacity()) continue;
      std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
      endpoint.port(port);
      endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
  }
  const std::lock_guard lock(lookup->mutex);
  lookup->endpoints = std::move(endpoints);
  lookup->done = true;
  lookup->finished.notify_all();
}

// "localhost" and the names below it are the loopback host wherever the client runs, with or
// without an /etc/hosts (minimal container roots have none), and no resolver is asked about them.
bool isLocalhostName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto endsWithLabel = [&](std::string_view suffix) {
    return host.size() >= suffix.size() &&
           ascii::equalIgnoringCase(host.substr(host.size() - suffix.size()), suffix);
  };
  return host.size() == 9 ? endsWithLabel("localhost") : endsWithLabel(".localhost");
}

}  // namespace

Result<std::vector<tcp::endpoint>> resolveHost(const std::string& host, const std::string& port,
                                               std::chrono::steady_clock::time_point deadline) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535) {
    return Error{"invalid port"};
  }
  const auto portNumber = static_cast<unsigned short>(number);

  boost::system::error_code notAddress;
  const auto address = boost::asio::ip::make_address(host, notAddress);
  if (!notAddress) return std::vector<tcp::endpoint>{tcp::endpoint(address, portNumber)};
  if (isLocalhostName(host)) {
    return std::vector<tcp::endpoint>{
        tcp::endpoint(boost::asio::ip::address_v4::loopback(), portNumber),
        tcp::endpoint(boost::asio::ip::address_v6::loopback(), portNumber)};
  }

  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(lookUp, lookup, host, portNumber).detach();
  } catch (const std::system_error&) {
    return Error{"host name lookup failed"};
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return Error{"request timed out", ErrorKind::TimedOut};
  }
  if (lookup->endpoints.empty()) return Error{"host name lookup failed"};
  return std::move(lookup->endpoints);
}

}  // namespace tockwell::http
