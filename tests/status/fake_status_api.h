// A scripted status-page API on 127.0.0.1 for tests: answers by method and raw request target,
// records every request, and can hold an answer back (released early when the server stops).
#pragma once

#include <httplib.h>

#include "support/served.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tockwell::testing {

// A request handler and the test thread share the script, the log and the stop flag, so these are
// read and written under mutex_. GET and POST requests of whatever path reach answer(), which
// looks the pair up in replies_.
class FakeStatusAPI {
 public:
  struct Reply {
    Reply(int status, std::string body, std::chrono::milliseconds delay = {},
          std::string location = {})
        : status(status), body(std::move(body)), delay(delay), location(std::move(location)) {}
    int status;
    std::string body;
    std::chrono::milliseconds delay;  // before the answer starts
    std::string location;             // Location header, for redirects
  };
  struct Seen {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::string body;
    httplib::Headers headers;
    // httplib compares header names without regard to case. An absent header and an empty one both
    // come back as "".
    std::string header(const std::string& name) const {
      const auto found = headers.find(name);
      return found == headers.end() ? std::string() : found->second;
    }
  };

  FakeStatusAPI() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    };
    auto server = std::make_unique<httplib::Server>();
    server->Get(".*", handler);
    server->Post(".*", handler);
    served_ = std::make_unique<Served>(std::move(server));
  }

  // Answers held back are released before the server stops.
  ~FakeStatusAPI() {
    {
      // Setting the flag under the lock keeps a handler from missing the wake-up between testing
      // stopping_ and going to sleep. The lock must be gone before the server is reset, because a
      // woken handler needs it to finish.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    served_.reset();
  }

  FakeStatusAPI(const FakeStatusAPI&) = delete;
  FakeStatusAPI& operator=(const FakeStatusAPI&) = delete;

  std::string origin() const { return served_->origin(); }
  int port() const { return served_->port(); }

  // The target must match as sent, percent-encoding and query included. Scripting the same pair
  // again replaces its reply.
  void on(const std::string& method, const std::string& target, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.insert_or_assign({method, target}, std::move(reply));
  }

  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    // Logged before the lookup, so requests answered with 404 show up in requests() too.
    seen_.push_back(Seen{request.method, request.target, request.body, request.headers});
    const auto found = replies_.find({request.method, request.target});
    if (found == replies_.end()) {
      response.status = 404;
      return;
    }
    // A copy, since the wait below releases the mutex and on() may replace the entry meanwhile.
    const Reply reply = found->second;
    // A zero delay returns at once. A stop ends the wait early, and the scripted answer is still
    // filled in.
    released_.wait_for(lock, reply.delay, [this] { return stopping_; });
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);
    if (!reply.body.empty()) response.set_content(reply.body, "application/json");
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Reply> replies_;
  std::vector<Seen> seen_;
  std::unique_ptr<Served> served_;
};

}  // namespace tockwell::testing
