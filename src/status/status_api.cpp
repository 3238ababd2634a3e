/*
 * Turns three environment variables into a ready API client and carries out its HTTP exchanges.
 * newStatusAPI settles the origin before it looks at the token, so a refused URL is reported
 * without opening a token file. request then joins that origin to a path, sends it through the
 * borrowed http::Client and hands the parsed reply to the caller's decoder. Its failures come back
 * as fixed texts, with the HTTP status number as the one variable part.
 */
#include "status/status_api.h"

#include "net/loopback.h"
#include "net/url.h"
#include "system/files.h"
#include "text/json_decode.h"
#include "text/utf8.h"

namespace tockwell::status {
namespace {

// Every unset or empty variable counts as unset.
std::string setting(const EnvList& env, std::string_view name) {
  return lookupEnv(env, name).value_or(std::string());
}

Status checkOrigin(const std::string& text) {
  const Error refused{"TOCKWELL_API_URL must be an API origin without credentials, path or query"};
  const Result<Url> url = parseUrl(text);
  // An origin ending in a bare "?" or "#" is refused too: the request path would land in the
  // query or the fragment.
  if (!url || url->host.empty() || url->userInfo || url->query || url->fragment ||
      (!url->path.empty() && url->path != "/")) {
    return refused;
  }
  // Plain http passes only for a loopback host, since the bearer token goes out in a header of
  // each request.
  if (url->scheme != "https" && !(url->scheme == "http" && isLoopback(url->host))) {
    return Error{"API origin requires HTTPS"};
  }
  return {};
}

Result<std::string> readToken(const EnvList& env) {
  const std::string value = setting(env, "TOCKWELL_API_TOKEN");
  const std::string file = setting(env, "TOCKWELL_API_TOKEN_FILE");
  if (!value.empty() && !file.empty()) return Error{"choose one API token source"};
  if (file.empty()) return value;  // the variable's value is taken as it is, untrimmed

  Result<std::string, PrivateFileError> content = readPrivateFile(file, kTokenLimit);
  if (!content) {
    return Error{content.error().kind == PrivateFileFailure::Unreadable
                     ? "API token file cannot be read or is too large"
                     : "API token file must be a private regular file"};
  }
  // Trimming lets a token file end in a newline, which validToken would otherwise refuse.
  return std::string(utf8::trimWhiteSpace(*content));
}

bool validToken(std::string_view token) {
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would stop before it. A CR or LF in the token would break up the Authorization header.
  return !token.empty() && token.size() <= kTokenLimit &&
         token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string pagePath(std::string_view pageID, std::string_view action) {
  std::string path(kPagesPath);
  path += escapePathSegment(pageID);
  path += '/';
  path += action;
  return path;
}

Result<statusAPI> newStatusAPI(World& world, http::Client& client) {
  const EnvList& env = world.environment();
  std::string origin = setting(env, "TOCKWELL_API_URL");
  if (origin.empty()) origin = kDefaultAPIOrigin;
  if (Status checked = checkOrigin(origin); !checked) return checked.error();

  Result<std::string> token = readToken(env);
  if (!token) return token.error();
  if (!validToken(*token)) return Error{"a valid tenant API token is required"};

  // One removal is enough, because checkOrigin accepts only an empty path or a single "/". Left in
  // place, the slash would double the one that begins each path.
  if (origin.back() == '/') origin.pop_back();
  statusAPI api;
  api.origin = std::move(origin);
  api.token = std::move(token).value();
  // The client and the world are held by plain pointer, so both must outlive the returned
  // statusAPI.
  api.client = &client;
  api.world = &world;
  return api;
}

Status statusAPI::request(std::string_view method, std::string_view path,
                          const std::optional<std::string>& body, const Decoder& decode) const {
  const auto deadlineAt = world->now() + deadline;

  const std::string target = origin + std::string(path);
  Result<Url> url = parseUrl(target);
  if (!url || path.empty() || path.front() != '/') return Error{"invalid status request"};

  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url).value();
  // The path goes out exactly as built, so an escaped "/" inside a page ID stays escaped.
  request.url.encodedPath = std::string(path);
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  request.deadline = deadlineAt;
  request.bodyLimit = kReplyLimit;

  const Result<http::Response> response = client->send(request);
  if (!response) return Error{"status API request failed"};
  if (response->status < 200 || response->status > 299) {
    return Error{"status API returned HTTP " + std::to_string(response->status)};
  }
  if (response->bodyTooLarge || response->bodyIncomplete) {
    return Error{"status API response is unreadable or too large"};
  }
  if (!decode) return {};

  const Result<Json> reply = json::decodeOrderedTree(response->body);
  // The decoder's own message is dropped here. It may already have filled part of the destination,
  // so callers must not use that after an error.
  if (!reply || !decode(*reply)) return Error{"status API response is invalid"};
  return {};
}

}  // namespace tockwell::status
