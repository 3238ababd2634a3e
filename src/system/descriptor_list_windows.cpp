/*
 * Both queries answer with no list, distinct from an empty one.
 */
#include "system/descriptor_list.h"

namespace tockwell {

DescriptorList inheritableDescriptors() {
  return std::nullopt;
}

DescriptorList openDescriptors() {
  return std::nullopt;
}

}  // namespace tockwell
