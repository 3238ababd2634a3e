// The running executable as Linux tells it: the link /proc/self/exe.
#include <unistd.h>

#include <cerrno>

#include "system/error_text.h"
#include "system/files.h"

namespace tockwell {

Result<std::string> runningExecutable() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return systemError("readlink", "/proc/self/exe", errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tockwell
