// The descriptors a process holds open above the standard three, as the launcher needs them to
// give the wrapped command what the wrapper inherited and nothing the wrapper opened itself.
#pragma once

#include <optional>
#include <vector>

namespace tockwell {

// Sorted descriptor numbers; nothing when they cannot be listed (no /proc, or no descriptor left
// to read it with), and always nothing on Windows, where a child inherits exactly the handles it
// is given.
using DescriptorList = std::optional<std::vector<int>>;

// The descriptors above 2 open without close-on-exec. Taken when the run begins, before any
// connection exists, these are the ones the command inherits along with the wrapper.
DescriptorList inheritableDescriptors();

// Every descriptor above 2.
DescriptorList openDescriptors();

}  // namespace tockwell
