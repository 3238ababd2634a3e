// The JSON decoder behind check-in answers, status replies and job records, checked against the
// JSON library's own reader: what the library reads, the decoder reads to the same tree, keys in
// the same order; what the library refuses as a syntax error, the decoder refuses too. Texts of
// any depth decode, and the two kinds of tree agree on what they accept.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "text/json_decode.h"

namespace {

// The library reads, compares and writes trees by recursion, and takes a NUL for the end of the
// text: it is asked only about shallow texts without one.
constexpr std::ptrdiff_t kLibraryNesting = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace tockwell;
  const std::string_view text = fuzz::asText(data, size);
  const Result<nlohmann::json> tree = json::decodeTree(text);
  const Result<nlohmann::ordered_json> ordered = json::decodeOrderedTree(text);
  FUZZ_CHECK(tree.ok() == ordered.ok());
  if (!tree) {
    FUZZ_CHECK(tree.error().text == ordered.error().text);
    FUZZ_CHECK(tree.error().text.starts_with("expected "));
    FUZZ_CHECK(tree.error().text.find(" at line ") != std::string::npos);
  }

  const std::ptrdiff_t openers =
      std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
  if (openers > kLibraryNesting || text.find('\0') != std::string_view::npos) return 0;
  try {
    const nlohmann::json library = nlohmann::json::parse(text);
    FUZZ_CHECK(tree.ok());
    FUZZ_CHECK(tree->dump() == library.dump());
    FUZZ_CHECK(ordered->dump() == nlohmann::ordered_json::parse(text).dump());
  } catch (const nlohmann::json::parse_error&) {
    FUZZ_CHECK(!tree.ok());
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond the range of a double, which the decoder reads as an infinity.
  }
  return 0;
}
