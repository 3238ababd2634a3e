#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <string>

#include "system/random_bytes.h"

namespace tockwell {

Status fillRandom(unsigned char* data, std::size_t size) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, data, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Error{"BCryptGenRandom: status " + std::to_string(status)};
  return {};
}

}  // namespace tockwell
