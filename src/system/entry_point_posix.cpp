/*
 * Builds the argument list from argv without the program name; with argc 0 it is empty.
 */
#include "system/entry_point.h"

namespace tockwell {

std::vector<std::string> programArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void useBinaryStandardStreams() {}

}  // namespace tockwell
