// The one owned descriptor type on POSIX, and the close-on-exec pipes made of it.
#pragma once

namespace tockwell {

// A descriptor closed when it goes; -1 when there is none.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset();
  // Gives the descriptor up without closing it, for a caller that closes it and needs the result.
  int release() {
    const int value = fd;
    fd = -1;
    return value;
  }
};

// A pipe whose ends are close-on-exec and above the three standard descriptors, so that a wrapper
// started with one of them closed never hands the command its own pipe end by mistake, and a
// child's dup3 onto the standard descriptors never replaces it. extraFlags go to pipe2.
bool makePipe(Fd& readEnd, Fd& writeEnd, int extraFlags = 0);

}  // namespace tockwell
