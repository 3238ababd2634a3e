// The sink of every platform: a stream flushed after every chunk.
#include "heartbeat/output_sink.h"

namespace tockwell::heartbeat {
namespace {

class StreamSink final : public OutputSink {
 public:
  // Both references are borrowed, so the stream and the mutex must outlive the sink.
  StreamSink(std::ostream& stream, std::mutex& lock) : stream_(stream), lock_(lock) {}

  bool write(std::string_view chunk) override {
    // The lock spans write, flush and state test, so sinks given the same mutex cannot interleave
    // their chunks.
    std::lock_guard guard(lock_);
    stream_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    stream_.flush();
    // The fail state sticks: after one failure this returns false until the stream is cleared.
    return !stream_.fail();
  }

  bool sharesDestinationWith(const OutputSink& other) const override {
    const auto* sink = dynamic_cast<const StreamSink*>(&other);
    return sink != nullptr && &sink->stream_ == &stream_;
  }

 private:
  std::ostream& stream_;
  std::mutex& lock_;
};

}  // namespace

std::unique_ptr<OutputSink> streamSink(std::ostream& stream, std::mutex& lock) {
  return std::make_unique<StreamSink>(stream, lock);
}

}  // namespace tockwell::heartbeat
