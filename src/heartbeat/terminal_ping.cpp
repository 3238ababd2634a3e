/*
 * Delivers the check-in that closes a run within one deadline fixed at entry, so requests and
 * back-off draw on the same time budget. terminalPing calls pairedTerminalPing first and judges
 * only its final result when it decides on the unpaired send. That send goes through plain ping,
 * outside the retry loop and without its deadline. Nothing is kept between calls.
 */
#include "heartbeat/terminal_ping.h"

namespace tockwell::heartbeat {
namespace {

bool isTransient(const CheckinError& error) {
  if (!error.status) return true;  // transport failure
  const int code = error.status->code;
  return code == 408 || code == 429 || code >= 500;
}

}  // namespace

CheckinStatus pairedTerminalPing(const Monitor& monitor, Transition transition,
                                 std::string_view runID, std::string_view body) {
  if (runID.empty()) return ping(monitor, transition, runID, body);

  const CheckinTimings& timings = monitor.timings;
  World& world = monitor.world;
  const http::Clock::time_point deadline = world.now() + timings.completion;
  const std::chrono::milliseconds waits[3] = {std::chrono::milliseconds(0), timings.firstRetryWait,
                                              timings.secondRetryWait};
  CheckinError last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      // The back-off raced against the overall deadline: whichever comes first ends the wait.
      const http::Clock::time_point wakeAt = world.now() + waits[attempt];
      world.sleepUntil(std::min(wakeAt, deadline));
      // The first test catches a back-off cut short by the deadline, the second a wait that ended
      // with too little time for a request. Both return the previous attempt's failure, which is
      // set by then.
      if (wakeAt >= deadline || deadline - world.now() < timings.leastTimeLeft) return last;
    }
    auto result = pingContext(CheckinContext{deadline}, monitor, transition, runID, body);
    if (result) return {};
    const CheckinError& error = result.error();
    // On attempt 0 a replay cannot stem from this loop, so it goes on to isTransient, where a 409
    // is final.
    if (attempt > 0 && error.status && error.status->replay) return {};
    if (!isTransient(error)) return error;
    last = error;
  }
  return last;
}

CheckinStatus terminalPing(const Monitor& monitor, Transition transition,
                           std::string_view localRunID, std::string_view body, bool startFailed) {
  CheckinStatus result = pairedTerminalPing(monitor, transition, localRunID, body);
  if (startFailed && !result && result.error().status && result.error().status->code == 409 &&
      !result.error().status->replay) {
    // The unpaired fallback takes the native form whatever the run's protocol.
    Monitor native = monitor;
    native.protocol = Protocol::Native;
    return ping(native, transition, "", body);
  }
  return result;
}

}  // namespace tockwell::heartbeat
