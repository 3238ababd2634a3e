#include "text/printable.h"

#include <algorithm>
#include <iterator>

namespace tockwell {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kPrintable[] = {
#include "text/printable_ranges.inc"
};

static_assert(std::is_sorted(std::begin(kPrintable), std::end(kPrintable),
                             [](const Range& a, const Range& b) { return a.last < b.first; }));

}  // namespace

bool isPrintable(char32_t codePoint) {
  // The first range that ends at or after the code point holds it, if any does.
  const Range* found =
      std::lower_bound(std::begin(kPrintable), std::end(kPrintable), codePoint,
                       [](const Range& range, char32_t c) { return range.last < c; });
  return found != std::end(kPrintable) && found->first <= codePoint;
}

}  // namespace tockwell
