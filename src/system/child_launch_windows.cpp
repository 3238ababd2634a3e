#include "system/child_launch.h"

namespace tockwell {

// The command inherits exactly its three standard handles on Windows, so no list is taken.
DescriptorList inheritableDescriptors() {
  return std::nullopt;
}

}  // namespace tockwell
