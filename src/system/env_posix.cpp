#include <unistd.h>

#include "system/env.h"

namespace tockwell {

EnvList processEnvironment() {
  EnvList env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

}  // namespace tockwell
