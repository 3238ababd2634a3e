// RFC 3339 date-times: parse -> format -> parse gives the same time and offset, the UTC form gives
// the same instant, and every written form is one the parser accepts.
#include <string>

#include "fuzz_check.h"
#include "text/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace tockwell;
  const std::optional<Time> time = parseRfc3339(fuzz::asText(data, size));
  if (!time) return 0;
  FUZZ_CHECK(time->nanos >= 0 && time->nanos <= 999'999'999);
  FUZZ_CHECK(time->offsetSeconds > -86400 && time->offsetSeconds < 86400);

  const std::string written = formatRfc3339(*time);
  const std::optional<Time> again = parseRfc3339(written);
  FUZZ_CHECK(again.has_value() && *again == *time);
  FUZZ_CHECK(formatRfc3339(*again) == written);

  const Time utc = toUtc(*time);
  FUZZ_CHECK(utc.unixSeconds == time->unixSeconds && utc.offsetSeconds == 0);
  const std::optional<Time> utcAgain = parseRfc3339(formatRfc3339(utc));
  FUZZ_CHECK(utcAgain.has_value() && *utcAgain == utc);

  const std::string seconds = formatRfc3339UtcSeconds(*time);
  FUZZ_CHECK(seconds.size() == 20 && seconds.back() == 'Z');
  const std::optional<Time> whole = parseRfc3339(seconds);
  FUZZ_CHECK(whole.has_value() && whole->unixSeconds == time->unixSeconds && whole->nanos == 0 &&
             whole->offsetSeconds == 0);
  return 0;
}
