/*
 * Keeps the end of the command's output in a ring buffer and builds the JSON note that describes
 * what ran. Write and bytes share the ring and its two indexes under one mutex, so copier threads
 * can write at the same time. The note names the program and possibly a script, but leaves out the
 * other arguments.
 */
#include "heartbeat/run_context.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "system/path_rules.h"
#include "text/ascii.h"
#include "text/json_writer.h"
#include "text/utf8.h"
#include "version.h"

namespace tockwell::heartbeat {
namespace {

// The whole name must match after lowering its case: "Bash" counts, "python3.11" does not.
bool isInterpreter(std::string_view word) {
  const std::string name = ascii::lowerCase(word);
  static constexpr std::array<std::string_view, 11> kInterpreters = {
      "sh",   "zsh",    "bash",    "node",       "perl",          "pwsh",
      "ruby", "python", "python3", "powershell", "powershell.exe"};
  return std::find(kInterpreters.begin(), kInterpreters.end(), name) != kInterpreters.end();
}

}  // namespace

std::size_t boundedTail::Write(std::string_view chunk) {
  // Taken now because the copy loop shortens chunk.
  const std::size_t written = chunk.size();
  std::lock_guard lock(mu);
  if (!ring) ring = std::make_unique<char[]>(kTailLimit);
  if (chunk.size() >= kTailLimit) {
    // Only the chunk's last kTailLimit bytes can survive, so they replace the whole ring. This
    // also keeps the loop below from lapping itself.
    std::memcpy(ring.get(), chunk.data() + chunk.size() - kTailLimit, kTailLimit);
    start = 0;
    size = kTailLimit;
    return written;
  }
  // Copy in at most two pieces, wrapping at the end of the ring; then drop what was overwritten.
  std::size_t at = (start + size) % kTailLimit;
  while (!chunk.empty()) {
    const std::size_t piece = std::min(chunk.size(), kTailLimit - at);
    std::memcpy(ring.get() + at, chunk.data(), piece);
    chunk.remove_prefix(piece);
    at = (at + piece) % kTailLimit;
  }
  const std::size_t total = size + written;
  if (total > kTailLimit) {
    // Moves start past the overwritten bytes. With start 0, size 16380 and a chunk of 10, total is
    // 16390: four bytes fill the end, six wrap to the front, and start becomes 6.
    start = (start + total - kTailLimit) % kTailLimit;
    size = kTailLimit;
  } else {
    size = total;
  }
  return written;
}

std::string boundedTail::bytes() const {
  std::string raw;
  {
    std::lock_guard lock(mu);
    raw.reserve(size);
    // The oldest bytes run from start to the ring's end, and the rest continue at index 0. With
    // start 6 and a full ring that is 16378 bytes, then 6.
    const std::size_t first = std::min(size, kTailLimit - start);
    // The ring is still null before the first write.
    if (size > 0) {
      raw.append(ring.get() + start, first);
      raw.append(ring.get(), size - first);
    }
  }
  // Works on the copy with the lock released, so writers are not held up by the repair.
  std::string text = utf8::repair(raw);
  std::size_t drop = 0;
  while (text.size() - drop > kTailLimit) drop += utf8::decodeAt(text, drop).length;
  text.erase(0, drop);
  return text;
}

std::string_view buildPlatform() {
#if defined(_WIN32)
#define TOCKWELL_OS "windows"
#elif defined(__linux__)
#define TOCKWELL_OS "linux"
#elif defined(__APPLE__)
#define TOCKWELL_OS "darwin"
#elif defined(__FreeBSD__)
#define TOCKWELL_OS "freebsd"
#else
#define TOCKWELL_OS "unknown"
#endif
#if defined(__x86_64__)
#define TOCKWELL_ARCH "amd64"
#elif defined(__aarch64__)
#define TOCKWELL_ARCH "arm64"
#elif defined(__i386__)
#define TOCKWELL_ARCH "386"
#elif defined(__arm__)
#define TOCKWELL_ARCH "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define TOCKWELL_ARCH "riscv64"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOCKWELL_ARCH "ppc64le"
#elif defined(__s390x__)
#define TOCKWELL_ARCH "s390x"
#else
#define TOCKWELL_ARCH "unknown"
#endif
  // Adjacent literals join into one at compile time, so the returned view stays valid for the
  // whole program.
  return TOCKWELL_OS "/" TOCKWELL_ARCH;
#undef TOCKWELL_OS
#undef TOCKWELL_ARCH
}

ExecutionNote executionNote(const std::vector<std::string>& words) {
  const std::string executable = words.empty() ? "." : finalPathElement(words[0]);
  // "python3 job.py" yields the script job.py; "bash -c ..." yields none, since its second word
  // starts with a dash.
  const bool hasScript =
      words.size() > 1 && !words[1].starts_with('-') && isInterpreter(executable);
  json::Writer writer;
  writer.beginObject()
      .member("client_version", kVersion)
      .member("executable", executable)
      .member("kind", "tockwell_execution")
      .member("platform", buildPlatform());
  if (hasScript) writer.member("script", finalPathElement(words[1]));
  writer.member("version", "1").endObject();
  return ExecutionNote{writer.take()};
}

}  // namespace tockwell::heartbeat
