// A TCP socket listening on 127.0.0.1 at a port the system picks, for the tests' raw services.
#pragma once

namespace tockwell::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

// Throws std::runtime_error when no such socket can be made.
LoopbackListener listenOnLoopback(int backlog = 16);

}  // namespace tockwell::testing
