// The client side of the heartbeat protocol: one check-in (start, success, failure with an exit
// code) as one HTTP request on the ping URL, in the native and the cronitor forms; event messages
// appended to a recorded run; run and message identifiers. Every operation sends one request and
// returns; retries belong to the run supervisor.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/url.h"
#include "result.h"
#include "system/world.h"

namespace tockwell::heartbeat {

// The two forms of the check-in requests.
enum class Protocol { Native, Cronitor };

// "native" or "cronitor"; nothing for any other text.
std::optional<Protocol> protocolNamed(std::string_view name);

// The transition a check-in reports: the start, the command's exit code, or a failure that has no
// exit code (the command ended by a signal, or no status to tell).
class Transition {
 public:
  static Transition start() { return Transition(Kind::Start, 0); }
  // An exit code outside 0 to 255 is a failure without one.
  static Transition exited(int code) {
    return code >= 0 && code <= 255 ? Transition(Kind::Exit, code) : failed();
  }
  static Transition failed() { return Transition(Kind::Fail, 0); }

  bool isStart() const { return kind_ == Kind::Start; }
  std::optional<int> exitCode() const {
    return kind_ == Kind::Exit ? std::optional<int>(code_) : std::nullopt;
  }
  // The last path segment of the native form: "start", the exit code in decimal, or "fail".
  std::string word() const;

 private:
  enum class Kind { Start, Exit, Fail };
  Transition(Kind kind, int code) : kind_(kind), code_(code) {}
  Kind kind_;
  int code_;
};

// Time limits of the check-ins. The defaults are the product's; tests pass shorter ones.
struct CheckinTimings {
  std::chrono::milliseconds request{10000};     // one check-in request
  std::chrono::milliseconds note{5000};         // one event message
  std::chrono::milliseconds completion{20000};  // a completion with its retries
  std::chrono::milliseconds firstRetryWait{1000};
  std::chrono::milliseconds secondRetryWait{3000};
  std::chrono::milliseconds leastTimeLeft{1000};  // no further attempt with less than this left
};

// The service answered a check-in or an event message with a status other than 200.
struct pingStatusError {
  int code = 0;
  bool replay = false;  // 409: this exact transition was already recorded
};

// A failed check-in: a transport failure (its text unchanged, no status) or an answer other than
// 200 ("check-in returned HTTP %d", with status).
struct CheckinError {
  std::string text;
  std::optional<pingStatusError> status;
};

template <class T>
using CheckinResult = Result<T, CheckinError>;
using CheckinStatus = Result<void, CheckinError>;

// The caller's side of one check-in: an optional overall deadline that the request's own deadline
// cannot outlast.
struct CheckinContext {
  std::optional<http::Clock::time_point> deadline;
};

// The monitor that a run or an event message reports to, gathered once by the command: the world
// whose clock times the check-ins, the client that carries the requests, the secret ping URL, the
// protocol and the time limits. The run ID is
// not part of it: one run sends under several (its own, the service's, none for the fallback).
struct Monitor {
  World& world;
  http::Client& client;
  Url pingURL;
  Protocol protocol = Protocol::Native;
  CheckinTimings timings{};
};

// The answer text the service gives for a transition it has already recorded.
inline constexpr std::string_view kReplayAnswer = "duplicate heartbeat run transition";

// One check-in. An empty runID leaves the run parameter out; an empty body makes it a GET,
// otherwise a text/plain POST. Returns the "run_id" of a 200 answer (empty when it has none).
CheckinResult<std::string> pingContext(const CheckinContext& context, const Monitor& monitor,
                                       Transition transition, std::string_view runID,
                                       std::string_view body);

// pingContext without an outer deadline, the answer's run ID dropped.
CheckinStatus ping(const Monitor& monitor, Transition transition, std::string_view runID,
                   std::string_view body);

// Appends one event message to a run, under a fresh message ID.
CheckinStatus postNote(const Monitor& monitor, std::string_view runID, std::string_view body,
                       std::string_view media);

// A random version 4 UUID in lower-case 36-character text form.
Result<std::string> newRunID();

}  // namespace tockwell::heartbeat
