// Sending a run's completion: retried when the service is briefly unavailable, and sent once more
// without the run ID when a start that never arrived makes the service refuse it.
#pragma once

#include <string_view>

#include "heartbeat/checkin.h"

namespace tockwell::heartbeat {

// Up to three attempts within the completion deadline, waiting 1 s and then 3 s between them. A
// transport failure, 408, 429 and 5xx lead to the next attempt; any other refusal is final. A
// replay answer to a later attempt means an earlier one got through. An empty runID sends once.
CheckinStatus pairedTerminalPing(const Monitor& monitor, Transition transition,
                                 std::string_view runID, std::string_view body);

// pairedTerminalPing; when the start had failed and the completion is refused with a 409 that is
// not a replay, the completion goes once more in the native form without a run ID.
CheckinStatus terminalPing(const Monitor& monitor, Transition transition,
                           std::string_view localRunID, std::string_view body, bool startFailed);

}  // namespace tockwell::heartbeat
