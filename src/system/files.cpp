// The file-system code that is the same on every platform: the C runtime's read on a descriptor,
// and what a removal that found nothing to remove means.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/files.h"

namespace tockwell {

Result<std::string> readDescriptor(int fd, const std::string& name, std::size_t limit,
                                   std::size_t expected) {
  std::string data;
  data.reserve(std::min(expected, limit));
  char buffer[8192];
  while (data.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", name, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status removeIfPresent(Status removed) {
  if (!removed && removed.error().kind == ErrorKind::NotFound) return {};
  return removed;
}

}  // namespace tockwell
