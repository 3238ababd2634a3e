// The output tail's cost per write, against a plain copy of the same chunk into a 16 KiB buffer
// (the least any tail must do), and the cost of reading it out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heartbeat/run_context.h"

namespace {

using tockwell::heartbeat::boundedTail;

std::string chunkOf(std::size_t size) {
  return std::string(size, 'x');
}

void BM_TailWrite(benchmark::State& state) {
  const std::string chunk = chunkOf(static_cast<std::size_t>(state.range(0)));
  boundedTail tail;
  for (auto _ : state) {
    tail.Write(chunk);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TailWrite)->Arg(1)->Arg(64)->Arg(512)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// Baseline: copy the chunk (at most its last 16 KiB) into a fixed 16 KiB buffer.
void BM_CopyBaseline(benchmark::State& state) {
  const std::string chunk = chunkOf(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(16384);
  std::size_t at = 0;
  for (auto _ : state) {
    const std::size_t n = std::min(chunk.size(), buffer.size());
    const std::size_t first = std::min(n, buffer.size() - at);
    std::memcpy(buffer.data() + at, chunk.data() + chunk.size() - n, first);
    std::memcpy(buffer.data(), chunk.data() + chunk.size() - n + first, n - first);
    at = (at + n) % buffer.size();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyBaseline)->Arg(1)->Arg(64)->Arg(512)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// A write costs the same after a gigabyte of output as after none.
void BM_TailWriteAfterOutput(benchmark::State& state) {
  const std::string chunk = chunkOf(4096);
  boundedTail tail;
  const std::string mebibyte = chunkOf(1 << 20);
  for (int64_t i = 0; i < state.range(0); ++i) tail.Write(mebibyte);
  for (auto _ : state) {
    tail.Write(chunk);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_TailWriteAfterOutput)->Arg(0)->Arg(1024);

void BM_TailBytes(benchmark::State& state) {
  boundedTail tail;
  std::string content(20000, 'x');
  if (state.range(0) == 1) {  // arbitrary bytes: many invalid runs to repair
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
  }
  tail.Write(content);
  for (auto _ : state) benchmark::DoNotOptimize(tail.bytes());
  state.SetLabel(state.range(0) == 1 ? "random bytes" : "ASCII");
}
BENCHMARK(BM_TailBytes)->Arg(0)->Arg(1);

}  // namespace
