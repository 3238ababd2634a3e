#include <windows.h>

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

}  // namespace

std::unique_ptr<OutputSink> fdSink(int fd) {
  return std::make_unique<HandleSink>(fd);
}

}  // namespace tockwell::heartbeat
