#include "heartbeat/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace tockwell::heartbeat {
namespace {

class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  bool write(std::string_view chunk) override {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n > 0) {
        chunk.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Descriptors inherited in non-blocking mode: wait until there is room.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  int fd_;
};

class StreamSink final : public OutputSink {
 public:
  StreamSink(std::ostream& stream, std::mutex& lock) : stream_(stream), lock_(lock) {}

  bool write(std::string_view chunk) override {
    std::lock_guard guard(lock_);
    stream_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    stream_.flush();
    return !stream_.fail();
  }

 private:
  std::ostream& stream_;
  std::mutex& lock_;
};

}  // namespace

std::unique_ptr<OutputSink> fdSink(int fd) {
  return std::make_unique<FdSink>(fd);
}

std::unique_ptr<OutputSink> streamSink(std::ostream& stream, std::mutex& lock) {
  return std::make_unique<StreamSink>(stream, lock);
}

std::unique_ptr<OutputSink> sinkFor(std::ostream& stream, int fd, std::mutex& lock) {
  if ((fd == STDOUT_FILENO && &stream == &std::cout) ||
      (fd == STDERR_FILENO && &stream == &std::cerr)) {
    stream.flush();
    return fdSink(fd);
  }
  return streamSink(stream, lock);
}

}  // namespace tockwell::heartbeat
