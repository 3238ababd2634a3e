#include <windows.h>

#include "heartbeat/output_sink.h"
#include "system/system_windows.h"

namespace tockwell::heartbeat {
namespace {

// Writes to the process's standard output or standard error handle, bytes unchanged.
class HandleSink final : public OutputSink {
 public:
  explicit HandleSink(int fd)
      : handle_(::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) {}

  bool write(std::string_view chunk) override {
    return windows::writeAll(handle_, chunk) == ERROR_SUCCESS;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<OutputSink> fdSink(int fd) {
  return std::make_unique<HandleSink>(fd);
}

}  // namespace tockwell::heartbeat
