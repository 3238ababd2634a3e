// The output tail over chunk sequences. Each chunk is read from the input either as its own bytes
// or as a short pattern repeated to a length of up to 40,000 bytes, so that small inputs still wrap
// the ring and overflow it. After every write the read-out must be valid UTF-8 of at most 16,384
// bytes and a suffix of the repaired last 16,384 bytes written, equal to it whenever it fits.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "heartbeat/run_context.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace tockwell;
  using heartbeat::kTailLimit;
  FuzzedDataProvider provider(data, size);
  heartbeat::boundedTail tail;
  FUZZ_CHECK(tail.bytes().empty());

  std::string window;  // the last kTailLimit bytes written
  for (int chunks = 0; chunks < 24 && provider.remaining_bytes() > 0; ++chunks) {
    std::string chunk;
    if (provider.ConsumeBool()) {
      chunk = provider.ConsumeRandomLengthString(4096);
    } else {
      const std::string pattern = provider.ConsumeRandomLengthString(8);
      const std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(0, 40000);
      if (pattern.empty()) continue;
      while (chunk.size() < length) chunk += pattern;
      chunk.resize(length);
    }
    FUZZ_CHECK(tail.Write(chunk) == chunk.size());
    window += chunk;
    if (window.size() > kTailLimit) window.erase(0, window.size() - kTailLimit);

    const std::string out = tail.bytes();
    FUZZ_CHECK(out.size() <= kTailLimit);
    FUZZ_CHECK(utf8::isValid(out));
    const std::string repaired = utf8::repair(window);
    if (repaired.size() <= kTailLimit) {
      FUZZ_CHECK(out == repaired);
    } else {
      FUZZ_CHECK(repaired.ends_with(out));
      FUZZ_CHECK(out.size() + 3 >= kTailLimit);  // only as many characters dropped as needed
    }
  }
  return 0;
}
