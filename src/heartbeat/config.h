// Where a ping URL may come from and which URLs are accepted. monitorURL is the single gate for
// ping URLs: the run and log commands and job install all pass theirs through it.
#pragma once

#include <string>

#include "net/url.h"
#include "result.h"
#include "system/env.h"

namespace tockwell::heartbeat {

inline constexpr std::size_t kPingURLLimit = 4096;

// The validated ping URL from TOCKWELL_HEARTBEAT_URL or the private file named by
// TOCKWELL_HEARTBEAT_CONFIG, or an error whose text is one of the fixed configuration messages.
Result<Url> monitorURL(const EnvList& env);

// The name of the check-in protocol chosen by the environment before any --protocol option:
// "native" unless TOCKWELL_HEARTBEAT_PROTOCOL is present, whose last value (even an empty one)
// then counts.
std::string protocolFromEnvironment(const EnvList& env);

}  // namespace tockwell::heartbeat
