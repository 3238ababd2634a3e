// The status-page API in-process: an HTTP client that answers by method and request target from a
// script and records every request, for command tests that need no server.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/url.h"

namespace tockwell::testing {

class FakeStatusClient final : public http::Client {
 public:
  struct Reply {
    int status;
    std::string body;
  };
  struct Seen {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (key == name) return value;
      }
      return {};
    }
  };

  // The origin the API settings name; nothing listens there.
  std::string origin() const { return "https://status.example"; }

  void on(const std::string& method, const std::string& target, Reply reply) {
    replies_.insert_or_assign({method, target}, std::move(reply));
  }

  const std::vector<Seen>& requests() const { return seen_; }

  Result<http::Response> send(const http::Request& request) override {
    const std::string target = requestTarget(request.url);
    seen_.push_back(Seen{request.method, target, request.body, request.headers});
    const auto found = replies_.find({request.method, target});
    if (found == replies_.end()) return http::Response{404, "", false};
    return http::Response{found->second.status, found->second.body, false};
  }

 private:
  std::map<std::pair<std::string, std::string>, Reply> replies_;
  std::vector<Seen> seen_;
};

}  // namespace tockwell::testing
