// The system's cryptographically secure random source.
#pragma once

#include <cstddef>

#include "result.h"

namespace tockwell {

// Fills size bytes at data, or fails with the system's reason.
Status fillRandom(unsigned char* data, std::size_t size);

}  // namespace tockwell
