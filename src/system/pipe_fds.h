// Owned descriptors and the pipes the run supervisor and its launcher make.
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
};

// A pipe whose ends are close-on-exec and above the three standard descriptors, so that a wrapper
// started with one of them closed never hands the command its own pipe end by mistake, and a
// child's dup3 onto the standard descriptors never replaces it. extraFlags go to pipe2.
bool makePipe(Fd& readEnd, Fd& writeEnd, int extraFlags = 0);

}  // namespace tockwell
