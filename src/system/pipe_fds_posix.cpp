/*
 * Closes owned descriptors and makes pipes whose ends are moved above the standard three.
 */
#include <fcntl.h>
#include <unistd.h>

#include "system/pipe_fds.h"

namespace tockwell {

void Fd::reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool makePipe(Fd& readEnd, Fd& writeEnd, int extraFlags) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | extraFlags) != 0) return false;
  for (int& fd : fds) {
    if (fd <= STDERR_FILENO) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(fd);
      // A failed move leaves -1 here, which the final check reports while the other end still gets
      // its owner.
      fd = moved;
    }
  }
  readEnd.fd = fds[0];
  writeEnd.fd = fds[1];
  return readEnd.fd >= 0 && writeEnd.fd >= 0;
}

}  // namespace tockwell
