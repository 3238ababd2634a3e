// The client of the tenant's status-page API: connection settings from the environment, and one
// authenticated JSON request at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "result.h"
#include "status/records.h"
#include "system/world.h"
#include "text/json_writer.h"

#ifndef TOCKWELL_DEFAULT_API_ORIGIN
#define TOCKWELL_DEFAULT_API_ORIGIN "https://api.tockwell.io"
#endif

namespace tockwell::status {

inline constexpr std::string_view kDefaultAPIOrigin = TOCKWELL_DEFAULT_API_ORIGIN;
inline constexpr std::size_t kTokenLimit = 4096;
inline constexpr std::size_t kReplyLimit = 1'048'576;  // 1 MiB
inline constexpr std::chrono::milliseconds kRequestDeadline{5000};

inline constexpr std::string_view kPagesPath = "/v1/tenant/status-pages/";

// "/v1/tenant/status-pages/" + the page ID as one escaped path segment + "/" + action.
std::string pagePath(std::string_view pageID, std::string_view action);

struct statusAPI {
  std::string origin;  // scheme, host and port, no trailing "/"
  std::string token;
  http::Client* client = nullptr;
  World* world = nullptr;                                 // whose clock sets the deadlines
  std::chrono::milliseconds deadline = kRequestDeadline;  // over each whole exchange

  // Sends one request; body is the encoded JSON body, if any. On success, decode (if given) has
  // been applied to the parsed reply. Errors are the fixed texts the status command prints.
  using Decoder = std::function<Status(const Json&)>;
  Status request(std::string_view method, std::string_view path,
                 const std::optional<std::string>& body, const Decoder& decode) const;

  template <class Reply>
  Status get(std::string_view path, Reply& destination) const {
    return request("GET", path, std::nullopt, decoderFor(destination));
  }

  template <class Body, class Reply>
  Status post(std::string_view path, const Body& body, Reply& destination) const {
    json::Writer writer;
    writeRecord(writer, body);
    return request("POST", path, writer.take(), decoderFor(destination));
  }

 private:
  template <class Reply>
  static Decoder decoderFor(Reply& destination) {
    return [&destination](const Json& reply) { return decodeRecord(reply, destination); };
  }
};

// Builds the API settings from TOCKWELL_API_URL, TOCKWELL_API_TOKEN and TOCKWELL_API_TOKEN_FILE
// in the world's environment. Reads the token file if one is named; sends nothing. The requests
// go through client.
Result<statusAPI> newStatusAPI(World& world, http::Client& client);

}  // namespace tockwell::status
