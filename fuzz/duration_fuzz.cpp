// Duration texts. An accepted text reads back the same when written as whole nanoseconds, and the
// sign behaves: "+" changes nothing, "-" negates wherever the negation fits.
#include <limits>
#include <string>

#include "fuzz_check.h"
#include "text/duration.h"

namespace {

using namespace tockwell;

std::string nanosecondsText(std::int64_t count) {
  // The magnitude of the smallest value has no signed counterpart; write it from its unsigned form.
  const bool negative = count < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  return (negative ? "-" : "") + std::to_string(magnitude) + "ns";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const auto duration = parseDuration(text);
  if (!duration) return 0;
  const std::int64_t count = duration->count();

  const auto again = parseDuration(nanosecondsText(count));
  FUZZ_CHECK(again.has_value() && *again == *duration);

  if (text.empty() || text.front() == '+' || text.front() == '-') return 0;
  const auto plus = parseDuration("+" + std::string(text));
  FUZZ_CHECK(plus.has_value() && *plus == *duration);
  const auto minus = parseDuration("-" + std::string(text));
  FUZZ_CHECK(minus.has_value() && minus->count() == -count);
  // One more unit of any kind keeps the sum exact.
  if (count <= std::numeric_limits<std::int64_t>::max() - 1'000'000'000) {
    const auto longer = parseDuration(std::string(text) + "1s");
    FUZZ_CHECK(longer.has_value() && longer->count() == count + 1'000'000'000);
  }
  return 0;
}
