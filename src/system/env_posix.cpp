/*
 * Copies the process environment into strings of its own, and looks up single variables through
 * the C library.
 */
#include <unistd.h>

#include <cstdlib>

#include "system/env.h"

namespace tockwell {

EnvList processEnvironment() {
  EnvList env;
  // environ itself can be null, for instance after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

const char* secureProcessVariable(const char* name) {
#ifdef __GLIBC__
  return ::secure_getenv(name);
#else
  return std::getenv(name);
#endif
}

}  // namespace tockwell
