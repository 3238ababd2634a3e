// An HTTP client that records every request and answers from a script, for tests of the protocol
// that need no network.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "heartbeat/checkin.h"
#include "net/http_client.h"
#include "net/url.h"
#include "support/fake_world.h"

namespace tockwell::heartbeat::testing {

struct FakeAnswer {
  FakeAnswer(int status = 200, std::string body = "") : status(status), body(std::move(body)) {}
  int status;
  std::string body;
  std::string transportError;  // when set, the request fails with this text
};

inline FakeAnswer transportFailure(std::string text = "connection refused") {
  FakeAnswer answer(0);
  answer.transportError = std::move(text);
  return answer;
}

// A transition by its native path word: "start", "fail" or an exit code.
inline Transition transitionOf(const std::string& word) {
  if (word == "start") return Transition::start();
  if (word == "fail") return Transition::failed();
  return Transition::exited(std::stoi(word));
}

// A protocol by its name; any other text is the native one, as a run defaults to it.
inline Protocol protocolOf(const std::string& name) {
  return protocolNamed(name).value_or(Protocol::Native);
}

class FakeClient final : public http::Client {
 public:
  struct Sent {
    http::Request request;
    http::Clock::time_point at;
  };

  Result<http::Response> send(const http::Request& request) override {
    sent.push_back({request, world != nullptr ? world->now() : http::Clock::now()});
    if (world != nullptr) world->advance(latency);
    FakeAnswer answer = fallback;
    if (route) {
      answer = route(request);
    } else if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    if (!answer.transportError.empty()) return Error{answer.transportError};
    return http::Response{answer.status, answer.body, false};
  }

  // "METHOD target" of request i, such as "GET /v1/ping/k/s/start?rid=R".
  std::string line(std::size_t i) const {
    return sent.at(i).request.method + " " + requestTarget(sent.at(i).request.url);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < sent.size(); ++i) all.push_back(line(i));
    return all;
  }
  std::string header(std::size_t i, const std::string& name) const {
    for (const auto& [key, value] : sent.at(i).request.headers) {
      if (key == name) return value;
    }
    return "";
  }

  // The world whose clock stamps each request, which then takes latency of it.
  tockwell::testing::FakeWorld* world = nullptr;
  http::Clock::duration latency{};

  std::deque<FakeAnswer> script;
  FakeAnswer fallback;
  std::function<FakeAnswer(const http::Request&)> route;
  std::vector<Sent> sent;
};

}  // namespace tockwell::heartbeat::testing
