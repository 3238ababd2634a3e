/*
 * Both queries share one scan of /proc/self/fd and differ only in whether close-on-exec
 * descriptors are dropped.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "system/descriptor_list.h"

namespace tockwell {
namespace {

DescriptorList listDescriptors(bool onlyInheritable) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  // The directory stream being read has a descriptor of its own, which shows up in the listing but
  // is closed before the result is used.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags < 0 || (onlyInheritable && (flags & FD_CLOEXEC) != 0)) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  // readdir promises no order, and callers are told the numbers are sorted.
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace

DescriptorList inheritableDescriptors() {
  return listDescriptors(true);
}

DescriptorList openDescriptors() {
  return listDescriptors(false);
}

}  // namespace tockwell
