// The standard streams of an in-process command test: what the client writes and what the wrapped
// command writes through its sinks land in two strings, in the order written.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "heartbeat/output_sink.h"

namespace tockwell::testing {

class CapturedStreams {
 public:
  CapturedStreams()
      : outSink_(heartbeat::streamSink(out_, lock_)),
        errSink_(heartbeat::streamSink(err_, lock_)) {}

  heartbeat::StandardStreams streams() { return {out_, err_, *outSink_, *errSink_}; }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::mutex lock_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<heartbeat::OutputSink> outSink_;
  std::unique_ptr<heartbeat::OutputSink> errSink_;
};

}  // namespace tockwell::testing
