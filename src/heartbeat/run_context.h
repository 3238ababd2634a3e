// What the run supervisor puts around the wrapped command: the output tail that travels with the
// completion, the execution note that tells the service what ran, and the environment filter that
// keeps the heartbeat and API credentials from the command.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/env.h"

namespace tockwell::heartbeat {

inline constexpr std::size_t kTailLimit = std::size_t{16} * 1024;

// Keeps the last 16 KiB written to it. Two output copiers write at once; each chunk lands whole.
// A write costs time proportional to its chunk (a ring of fixed size), never to the output so far.
class boundedTail {
 public:
  // Accepts the whole chunk; never fails.
  std::size_t Write(std::string_view chunk);

  // The kept bytes as valid UTF-8 (each invalid run one U+FFFD), at most 16,384 bytes: when the
  // repair made the text longer, whole characters are dropped from its front.
  std::string bytes() const;

 private:
  mutable std::mutex mu;
  std::unique_ptr<char[]> ring;  // kTailLimit bytes once anything was written
  std::size_t start = 0;         // index of the oldest byte
  std::size_t size = 0;
};

// The JSON body of the execution note for the command words (at least one), and its media type.
struct ExecutionNote {
  std::string body;
  std::string media = "application/json";
};
ExecutionNote executionNote(const std::vector<std::string>& words);

// The operating system and processor the client was built for, such as "linux/amd64".
std::string_view buildPlatform();

}  // namespace tockwell::heartbeat
