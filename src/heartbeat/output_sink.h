// Where the wrapped command's output is passed through to: the process's own standard output or
// standard error written a chunk at a time with write(2), or, when the wrapper was handed other
// streams (tests), those streams flushed after every chunk.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

namespace tockwell::heartbeat {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Passes one chunk on whole, at once; false when it could not be written.
  virtual bool write(std::string_view chunk) = 0;
  // Whether both write to one destination (one stream, or descriptors of one open file), where
  // the order of what the command wrote to either must survive.
  virtual bool sharesDestinationWith(const OutputSink& /*other*/) const { return false; }
};

// Writes to a file descriptor, waiting out a non-blocking one that is full.
std::unique_ptr<OutputSink> fdSink(int fd);

// Writes to a stream and flushes it. Sinks of streams that may be the same object share lock.
std::unique_ptr<OutputSink> streamSink(std::ostream& stream, std::mutex& lock);

// fdSink(fd) when stream is the process's std::cout (fd 1) or std::cerr (fd 2), after flushing
// what the stream holds; otherwise streamSink.
std::unique_ptr<OutputSink> sinkFor(std::ostream& stream, int fd, std::mutex& lock);

}  // namespace tockwell::heartbeat
