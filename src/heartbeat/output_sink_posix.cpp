/*
 * Passes chunks to a file descriptor with plain write(2) calls, and tells whether two such sinks
 * reach one file by comparing device and inode. The descriptor is borrowed: nothing here closes it
 * or changes its mode.
 */
#include "heartbeat/output_sink.h"

#include <poll.h>
#include <sys/stat.h>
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
        // A short write leaves the rest in chunk: of 10 bytes with 4 taken, 6 go round again.
        chunk.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Descriptors inherited in non-blocking mode: wait until there is room.
        pollfd ready{fd_, POLLOUT, 0};
        // The wait has no time limit; when a signal interrupts it, the loop simply tries the write
        // again.
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  bool sharesDestinationWith(const OutputSink& other) const override {
    const auto* sink = dynamic_cast<const FdSink*>(&other);
    struct stat mine {};
    struct stat theirs {};
    // Different descriptor numbers can match, as 1 and 2 do after 2>&1. A failed fstat counts as
    // not shared.
    return sink != nullptr && ::fstat(fd_, &mine) == 0 && ::fstat(sink->fd_, &theirs) == 0 &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<OutputSink> fdSink(int fd) {
  return std::make_unique<FdSink>(fd);
}

}  // namespace tockwell::heartbeat
