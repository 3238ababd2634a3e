/*
 * Reads the environment on each call; an unset or empty variable selects the compiled-in path.
 */
#include "support/binary_under_test.h"

#include <cstdlib>

namespace tockwell::testing {

const char* binaryUnderTest() {
  const char* chosen = std::getenv("TOCKWELL_TEST_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : TOCKWELL_BUILT_BINARY;
}

}  // namespace tockwell::testing
