// A ping service on 127.0.0.1 that records every request and answers as the test scripts it.
#pragma once

#include <httplib.h>

#include "support/served.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tockwell::heartbeat::testing {

struct Recorded {
  std::string method;
  std::string target;  // path and query as sent
  std::string contentType;
  std::string body;
  std::chrono::steady_clock::time_point at;
  std::string line() const { return method + " " + target; }
};

struct Reply {
  int status = 200;
  std::string body;
};

// Answers a start with a run ID and everything else with an empty 200.
inline Reply defaultReply(const Recorded& request) {
  // The native protocol marks a start in the path, cronitor in the query, so both are looked for.
  const bool start = request.target.find("/start") != std::string::npos ||
                     request.target.find("state=run") != std::string::npos;
  return start ? Reply{200, R"({"run_id":"service-run-1"})"} : Reply{200, ""};
}

class PingService {
 public:
  PingService() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Recorded recorded{req.method, req.target, req.get_header_value("Content-Type"), req.body,
                        std::chrono::steady_clock::now()};
      // The answer is copied under the lock but called after it is released, so an answer that
      // takes its time does not block requests() or other requests. The request is recorded first,
      // so a test can see it before its reply goes out.
      std::function<Reply(const Recorded&)> answer;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(recorded);
        answer = reply_;
      }
      const Reply reply = answer(recorded);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    auto server = std::make_unique<httplib::Server>();
    server->Get(".*", handle);
    server->Post(".*", handle);
    served_ = std::make_unique<tockwell::testing::Served>(std::move(server));
  }
  // The handler captures this, so a copied service would go on recording into the original.
  PingService(const PingService&) = delete;
  PingService& operator=(const PingService&) = delete;

  std::string url(const std::string& path = "/v1/ping/key-k/slug-s") const {
    return served_->origin() + path;
  }
  void answer(std::function<Reply(const Recorded&)> reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  // Answers the requests in turn from the list, then by the default.
  void answerInTurn(std::vector<Reply> replies) {
    // The handler copies the answer function for each request, so the list is held by a shared
    // pointer: copies of the vector itself would each start again at the first reply.
    auto remaining = std::make_shared<std::vector<Reply>>(std::move(replies));
    answer([remaining](const Recorded& request) {
      if (remaining->empty()) return defaultReply(request);
      Reply next = remaining->front();
      remaining->erase(remaining->begin());
      return next;
    });
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Takes no lock itself, as requests() locks mu_, which is not recursive; the loop runs over the
  // copy it returns.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (const Recorded& r : requests()) all.push_back(r.line());
    return all;
  }

 private:
  // Guards requests_ and reply_, which the server's handler and the test both use.
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  std::function<Reply(const Recorded&)> reply_ = defaultReply;
  std::unique_ptr<tockwell::testing::Served> served_;  // last: stops before the record goes
};

}  // namespace tockwell::heartbeat::testing
