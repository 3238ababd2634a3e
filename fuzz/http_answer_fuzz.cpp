// The HTTP client against a loopback service that answers with the fuzzer's bytes and then closes:
// whatever the framing (status line, headers, interim answers, chunk lines, trailers), a request
// ends in an answer or an error, never in a crash, a thrown exception or unbounded memory, and an
// answer's body never holds more than the body limit.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.h"
#include "net/http_client.h"
#include "net/url.h"
#include "support/loopback_listener.h"

namespace {

using namespace tockwell;

constexpr std::size_t kBodyLimit = 4096;

const testing::LoopbackListener& listener() {
  static const testing::LoopbackListener made = testing::listenOnLoopback(4);
  return made;
}

// Takes one connection, reads the request's head, sends the answer and closes.
void answerOnce(std::string_view answer) {
  const int fd = ::accept4(listener().fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  while (!answer.empty()) {
    const ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    answer.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view answer = fuzz::asText(data, size);
  std::thread service(answerOnce, answer);
  const auto client = http::makeClient({}, http::Options{std::chrono::milliseconds(2000)});
  http::Request request;
  request.url =
      *parseUrl("http://127.0.0.1:" + std::to_string(listener().port) + "/v1/ping/k/s/start");
  request.bodyLimit = kBodyLimit;
  const Result<http::Response> result = client->send(request);
  if (result) FUZZ_CHECK(result->body.size() <= kBodyLimit);
  service.join();
  return 0;
}
