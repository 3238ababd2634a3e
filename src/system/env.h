// The environment as a list of "NAME=value" texts, passed to commands by value; a variable is found
// by the exact, case-sensitive prefix "NAME=", the last entry winning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tockwell {

using EnvList = std::vector<std::string>;

// The value of the last entry that begins with name + "=", or nothing when there is none.
std::optional<std::string> lookupEnv(const EnvList& env, std::string_view name);

// The environment without the client's own credential variables (the heartbeat URL and its
// configuration file, the API token and its file) and its protocol choice, in the order given:
// what the processes it starts get.
EnvList withoutClientSecrets(const EnvList& env);

// The process environment, in the order the process received it.
EnvList processEnvironment();

// One variable of the process's own environment as the C library reads it, or null; always null in
// a setuid or setgid process, as OpenSSL reads its own variables.
const char* secureProcessVariable(const char* name);

}  // namespace tockwell
