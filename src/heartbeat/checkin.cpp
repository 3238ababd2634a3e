/*
 * Builds check-in and event message requests from a monitor's ping URL, sends each once and turns
 * the reply into a value or a CheckinError. checkinRequest shapes the request for the protocol;
 * pingContext adds the deadline, sends it and reads the JSON answer; ping wraps that without an
 * outer deadline. postNote builds its own POST under an identifier from newRunID. A transport
 * failure carries no status, while an answer other than 200 carries its code, so a caller can tell
 * the two apart.
 */
#include "heartbeat/checkin.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "system/random_bytes.h"
#include "text/json_decode.h"
#include "text/json_member.h"
#include "text/uuid.h"

namespace tockwell::heartbeat {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kAnswerLimit = std::size_t{64} * 1024;

// Lets callers append "/" and a segment without doubling the slash: "/v1/ping/k/s//" becomes
// "/v1/ping/k/s", and a path of slashes alone becomes empty.
std::string withoutTrailingSlashes(const std::string& path) {
  const std::size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// Reads one text member of a JSON object answer as a record would: each member naming the key, in
// document order, where null leaves the text as it was. Anything that is not such an object, or a
// member that is not text, gives nothing.
std::string textMember(const std::string& body, std::string_view key) {
  const Result<nlohmann::ordered_json> answer = json::decodeOrderedTree(body);
  if (!answer || !answer->is_object()) return {};
  std::string text;
  for (const nlohmann::ordered_json* value : json::membersNamed(*answer, key)) {
    if (value->is_null()) continue;
    // A value that is neither null nor text discards even a text read before it; otherwise the
    // last text wins.
    if (!value->is_string()) return {};
    text = value->get<std::string>();
  }
  return text;
}

std::string cronitorState(Transition transition) {
  if (transition.isStart()) return "run";
  // A failure without an exit code holds an empty optional, which does not equal 0 and so gives
  // "fail".
  return transition.exitCode() == 0 ? "complete" : "fail";
}

http::Request checkinRequest(const Url& pingURL, Transition transition, std::string_view runID,
                             std::string_view body, Protocol protocol) {
  http::Request request;
  request.url = pingURL;
  Params params;
  if (protocol == Protocol::Cronitor) {
    params.emplace_back("state", cronitorState(transition));
    if (!runID.empty()) params.emplace_back("series", std::string(runID));
    if (!transition.isStart()) {
      // The cronitor form sends a number for every ending, so a failure without an exit code goes
      // out as 1; Transition::exited(300) is such a case.
      params.emplace_back("status_code", std::to_string(transition.exitCode().value_or(1)));
    }
  } else {
    // In the native form the path carries the outcome: "/v1/ping/k/s" with exit code 3 becomes
    // "/v1/ping/k/s/3".
    request.url.path = withoutTrailingSlashes(pingURL.path) + "/" + transition.word();
    if (!runID.empty()) params.emplace_back("rid", std::string(runID));
  }
  // Replaces whatever query the ping URL had; with the fragment reset as well, a bare "?" or "#"
  // let through by monitorURL leaves no trace.
  request.url.query = formEncode(std::move(params));
  request.url.fragment.reset();
  if (body.empty()) {
    request.method = "GET";
  } else {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    request.body = std::string(body);
  }
  request.bodyLimit = kAnswerLimit;
  return request;
}

CheckinError statusError(int code, bool replay) {
  return CheckinError{"check-in returned HTTP " + std::to_string(code),
                      pingStatusError{code, replay}};
}

}  // namespace

std::optional<Protocol> protocolNamed(std::string_view name) {
  if (name == "native") return Protocol::Native;
  if (name == "cronitor") return Protocol::Cronitor;
  return std::nullopt;
}

std::string Transition::word() const {
  switch (kind_) {
    case Kind::Start:
      return "start";
    case Kind::Exit:
      return std::to_string(code_);
    case Kind::Fail:
      break;
  }
  return "fail";
}

CheckinResult<std::string> pingContext(const CheckinContext& context, const Monitor& monitor,
                                       Transition transition, std::string_view runID,
                                       std::string_view body) {
  http::Request request =
      checkinRequest(monitor.pingURL, transition, runID, body, monitor.protocol);
  http::Clock::time_point deadline = monitor.world.now() + monitor.timings.request;
  // The earlier deadline wins: with 10 s for the request but 4 s left to the caller, the request
  // gets 4 s.
  if (context.deadline && *context.deadline < deadline) deadline = *context.deadline;
  request.deadline = deadline;

  Result<http::Response> answer = monitor.client.send(request);
  if (!answer) return CheckinError{answer.error().text, std::nullopt};
  // A body cut short (too large, or unreadable past the deadline) decodes to nothing.
  if (answer->bodyTooLarge || answer->bodyIncomplete) answer->body.clear();
  // The status alone decides success, so a 200 whose body was cleared or is not a JSON object
  // still succeeds, with an empty run ID.
  if (answer->status == 200) return textMember(answer->body, "run_id");
  // A replay needs both the 409 and the exact answer text; a 409 with a cleared body counts as an
  // ordinary status error.
  const bool replay = answer->status == 409 && textMember(answer->body, "error") == kReplayAnswer;
  return statusError(answer->status, replay);
}

CheckinStatus ping(const Monitor& monitor, Transition transition, std::string_view runID,
                   std::string_view body) {
  auto result = pingContext({}, monitor, transition, runID, body);
  if (!result) return result.error();
  return {};
}

CheckinStatus postNote(const Monitor& monitor, std::string_view runID, std::string_view body,
                       std::string_view media) {
  // The message needs its own identifier, so when no random bytes can be had the call ends here
  // with nothing sent.
  Result<std::string> noteID = newRunID();
  if (!noteID) return CheckinError{noteID.error().text, std::nullopt};

  http::Request request;
  request.method = "POST";
  request.url = monitor.pingURL;
  request.url.path = withoutTrailingSlashes(monitor.pingURL.path) + "/log";
  request.url.query = formEncode({{"nid", *noteID}, {"rid", std::string(runID)}});
  request.url.fragment.reset();
  request.headers.emplace_back("Content-Type", std::string(media));
  request.body = std::string(body);
  request.deadline = monitor.world.now() + monitor.timings.note;
  request.bodyLimit = kAnswerLimit;

  Result<http::Response> answer = monitor.client.send(request);
  if (!answer) return CheckinError{answer.error().text, std::nullopt};
  // The answer's body is not read here, so replay stays false even for a 409.
  if (answer->status != 200) return statusError(answer->status, false);
  return {};
}

Result<std::string> newRunID() {
  Uuid bytes{};
  if (Status random = fillRandom(bytes.data(), bytes.size()); !random) return random.error();
  // Sets the version and variant bits of a version 4 UUID and keeps the other bits random: 0xFF in
  // byte 6 becomes 0x4F, and in byte 8 it becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

  return formatUuid(bytes);
}

}  // namespace tockwell::heartbeat
