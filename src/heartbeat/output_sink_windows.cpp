#include <windows.h>

#include <iostream>

#include "heartbeat/output_sink.h"

namespace tockwell::heartbeat {
namespace {

// Writes to the process's standard output or standard error handle, bytes unchanged.
class HandleSink final : public OutputSink {
 public:
  explicit HandleSink(int fd)
      : handle_(::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) {}

  bool write(std::string_view chunk) override {
    while (!chunk.empty()) {
      DWORD n = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>(chunk.size(), 1 << 20));
      if (!::WriteFile(handle_, chunk.data(), want, &n, nullptr) || n == 0) return false;
      chunk.remove_prefix(n);
    }
    return true;
  }

 private:
  HANDLE handle_;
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
  return std::make_unique<HandleSink>(fd);
}

std::unique_ptr<OutputSink> streamSink(std::ostream& stream, std::mutex& lock) {
  return std::make_unique<StreamSink>(stream, lock);
}

std::unique_ptr<OutputSink> sinkFor(std::ostream& stream, int fd, std::mutex& lock) {
  if ((fd == 1 && &stream == &std::cout) || (fd == 2 && &stream == &std::cerr)) {
    stream.flush();
    return fdSink(fd);
  }
  return streamSink(stream, lock);
}

}  // namespace tockwell::heartbeat
