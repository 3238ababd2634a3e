/*
 * Fills the buffer from the kernel's getrandom, looping because a call may be interrupted by a
 * signal or return fewer bytes than were asked for.
 */
#include "system/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tockwell {

Status fillRandom(unsigned char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(data + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("getrandom: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tockwell
