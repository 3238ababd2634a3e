/*
 * Passes chunks on to a POSIX file descriptor with write(2), looping until the whole chunk is out
 * or an error ends it.
 */
#include "heartbeat/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tockwell::heartbeat {
namespace {

class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  bool write(std::string_view chunk) override {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n > 0) {
        // write(2) may take only part of a chunk; the rest goes out on the next pass.
        chunk.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Descriptors inherited in non-blocking mode: wait until there is room.
        pollfd ready{fd_, POLLOUT, 0};
        // Waits without a time limit; an interrupted wait just leads to another write attempt.
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  // Borrowed: the sink does not close it.
  int fd_;
};

}  // namespace

std::unique_ptr<OutputSink> fdSink(int fd) {
  return std::make_unique<FdSink>(fd);
}

}  // namespace tockwell::heartbeat
