// A stand-in for the monitoring service on 127.0.0.1, for demos and benchmarks: accepts every
// check-in and event message, answers a start with a fresh run ID, and prints one line per request
// (method, path with query, content type, and the body when it is short, else its size).
//
//   demo_service [--port N] [--port-file PATH] [--quiet] [--tls CERT-FILE KEY-FILE]
//
// With port 0 (the default) it picks a free one; --port-file receives the port once it listens.
// With --tls it speaks HTTPS with the given certificate chain and key (PEM).
// SIGINT and SIGTERM stop it.
#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

std::string newRunID() {
  static std::mutex mu;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mu);
  unsigned char bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes + i, &value, 8);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

bool isStart(const httplib::Request& req) {
  return req.path.ends_with("/start") || req.get_param_value("state") == "run";
}

// The body as shown: quoted when short and on one line, else its size.
std::string describeBody(const std::string& body) {
  if (body.empty()) return "(no body)";
  const bool printable = body.size() <= 160 && body.find_first_of("\r\n\t") == std::string::npos;
  if (printable) return "\"" + body + "\"";
  return std::to_string(body.size()) + " bytes";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string portFile;
  bool quiet = false;
  std::string certFile;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (arg == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--tls" && i + 2 < argc) {
      certFile = argv[++i];
      keyFile = argv[++i];
    } else {
      std::cerr << "usage: demo_service [--port N] [--port-file PATH] [--quiet]"
                   " [--tls CERT-FILE KEY-FILE]\n";
      return 2;
    }
  }

  // Stop on SIGINT or SIGTERM: the signals wait for a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<httplib::Server> served;
  if (certFile.empty()) {
    served = std::make_unique<httplib::Server>();
  } else {
    auto secure = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    if (!secure->is_valid()) {
      std::cerr << "demo_service: cannot use the certificate or key\n";
      return 1;
    }
    served = std::move(secure);
  }
  httplib::Server& server = *served;
  // Answers leave at once, as they do from production web servers: Nagle's algorithm would hold
  // back the second of two small writes (a TLS session ticket, say) for the client's delayed ACK.
  server.set_tcp_nodelay(true);
  std::mutex printing;
  const auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    std::string answer;
    if (isStart(req)) answer = "{\"run_id\": \"" + newRunID() + "\"}";
    res.status = 200;
    res.set_content(answer, "application/json");
    if (quiet) return;
    const std::string type = req.get_header_value("Content-Type");
    std::lock_guard lock(printing);
    std::cout << req.method << ' ' << req.target << "  [" << (type.empty() ? "-" : type) << "]  "
              << describeBody(req.body);
    if (!answer.empty()) std::cout << "  -> " << answer;
    std::cout << std::endl;
  };
  server.Get(".*", handle);
  server.Post(".*", handle);

  // Without the library's default SO_REUSEPORT, a port another copy (a leftover demo) listens on
  // is refused instead of shared, which would split the requests between the two.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int asked = port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "demo_service: cannot listen on 127.0.0.1"
              << (asked != 0 ? " port " + std::to_string(asked) + " (is it in use?)" : "")
              << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    const std::string partial = portFile + ".new";
    std::ofstream(partial) << port << '\n';
    std::rename(partial.c_str(), portFile.c_str());
  }
  if (!quiet) {
    std::cout << "demo service listening on " << (certFile.empty() ? "http" : "https")
              << "://127.0.0.1:" << port << std::endl;
  }

  std::thread stopper([&] {
    int signo = 0;
    sigwait(&stopSignals, &signo);
    server.stop();
  });
  server.listen_after_bind();
  // Stopped by a signal: the stopper has returned. Any other end: let the stopper go.
  if (stopper.joinable()) {
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return 0;
}
