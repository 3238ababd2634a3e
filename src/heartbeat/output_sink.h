// Where the wrapped command's output is passed through to: the process's own standard output or
// standard error written a chunk at a time with write(2), or a stream flushed after every chunk;
// and the standard streams as the commands are given them.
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

// The client's standard output and standard error in the two forms the commands write them: as
// streams for the client's own text, and as sinks for the wrapped command's output passed
// through. main gives std::cout, std::cerr and fdSink(1), fdSink(2); the run command flushes the
// streams before the command's output starts.
struct StandardStreams {
  std::ostream& out;
  std::ostream& err;
  OutputSink& commandOut;
  OutputSink& commandErr;
};

}  // namespace tockwell::heartbeat
