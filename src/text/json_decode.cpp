#include "text/json_decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "text/ascii.h"
#include "text/json_number.h"
#include "text/utf8.h"

namespace tockwell::json {
namespace {

// Objects with more members than this find repeated keys through a hash table.
constexpr std::size_t kLinearKeySearch = 16;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the text without recursion: finished values wait on a value stack, the keys of open
// objects on a key stack, and a container is built from the top of both when it closes.
template <class Tree>
class Decoder {
 public:
  Decoder(std::string_view text, const DecodeRules& rules) : text_(text), rules_(rules) {}

  Result<Tree> decode() {
    if (rules_.byteOrderMark && text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (!readDocument()) return Error{describeFault()};
    return std::move(values_.back());
  }

 private:
  // An array or object that is still open: where its elements start on the stacks.
  struct Open {
    bool object = false;
    std::size_t firstValue = 0;
    std::size_t firstKey = 0;
  };

  // After value, one complete value has been pushed and a comma, a closing bracket or the end must
  // follow; after opened, the container's first value must follow.
  enum class Step { failed, value, opened };

  // For [1,{"a":2}] the array opens at value 0 and 1 is pushed; after the comma the object opens
  // at value 1 with key "a", and 2 is pushed. The "}" replaces the 2 with the object, and the "]"
  // replaces the 1 and the object with the array.
  bool readDocument() {
    for (;;) {
      skipSpace();
      const Step step = startValue();
      if (step == Step::failed) return false;
      if (step == Step::opened) continue;
      // A value is complete: close every container that ends after it.
      for (;;) {
        skipSpace();
        if (open_.empty()) return atEnd() || fail("expected the end of the JSON text");
        const bool object = open_.back().object;
        if (consume(',')) {
          if (object && !readKey()) return false;
          // Back to startValue, which accepts no closing bracket, so [1,] fails; {"a":1,} already
          // fails in readKey.
          break;
        }
        if (!consume(object ? '}' : ']')) {
          return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        close();
      }
    }
  }

  // Reads a whole scalar or empty container onto the value stack, or opens a container.
  Step startValue() {
    if (atEnd()) return failStep("expected a JSON value");
    switch (text_[pos_]) {
      case '[':
        ++pos_;
        skipSpace();
        // Empty containers are finished here, since the loop that closes containers runs only
        // after a complete value.
        if (consume(']')) {
          values_.emplace_back(Tree::value_t::array);
          return Step::value;
        }
        open_.push_back({false, values_.size(), keys_.size()});
        return Step::opened;
      case '{':
        ++pos_;
        skipSpace();
        if (consume('}')) {
          values_.emplace_back(Tree::value_t::object);
          return Step::value;
        }
        // The stack sizes are recorded before readKey pushes the first key, so firstKey is the
        // index of that key.
        open_.push_back({true, values_.size(), keys_.size()});
        return readKey() ? Step::opened : Step::failed;
      case '"': {
        std::string text;
        if (!readString(text)) return Step::failed;
        values_.emplace_back(std::move(text));
        return Step::value;
      }
      case 't':
        return literal("true", true);
      case 'f':
        return literal("false", false);
      case 'n':
        return literal("null", nullptr);
      default:
        return readNumber() ? Step::value : Step::failed;
    }
  }

  template <class Value>
  Step literal(std::string_view word, Value value) {
    // On a mismatch pos_ stays on the first letter, so the error points at the start of the word.
    // Letters after a match, as in "truex", are refused by the caller, which expects a comma, a
    // bracket or the end.
    if (text_.substr(pos_, word.size()) != word) return failStep("expected a JSON value");
    pos_ += word.size();
    values_.emplace_back(value);
    return Step::value;
  }

  // A member name and its colon, with the white space around them.
  bool readKey() {
    skipSpace();
    if (atEnd() || text_[pos_] != '"') return fail("expected a member name in double quotes");
    // The string is read straight into the new stack slot; readString pushes no keys, so the
    // reference stays good.
    if (!readString(keys_.emplace_back())) return false;
    skipSpace();
    return consume(':') || fail("expected ':'");
  }

  void close() {
    const Open top = open_.back();
    open_.pop_back();
    // The container must be built before the erasures, because it moves its parts off the stacks,
    // and pushed after them, or it would be erased with its own elements.
    Tree container = top.object ? buildObject(top) : buildArray(top);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(top.firstValue), values_.end());
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(top.firstKey), keys_.end());
    values_.push_back(std::move(container));
  }

  Tree buildArray(const Open& top) {
    Tree array(Tree::value_t::array);
    auto& elements = array.template get_ref<typename Tree::array_t&>();
    elements.reserve(values_.size() - top.firstValue);
    std::move(values_.begin() + static_cast<std::ptrdiff_t>(top.firstValue), values_.end(),
              std::back_inserter(elements));
    return array;
  }

  // Keys and values pair up by offset from the two marks, as each key read is followed by one
  // value. In the ordered tree {"a":1,"b":2,"a":3} becomes a:3, b:2.
  Tree buildObject(const Open& top) {
    Tree object(Tree::value_t::object);
    auto& members = object.template get_ref<typename Tree::object_t&>();
    const std::size_t count = values_.size() - top.firstValue;
    if constexpr (std::is_same_v<Tree, nlohmann::ordered_json>) {
      // The ordered map is a vector of pairs with a constant key, which it copies, deeply, when
      // it grows: room for every member first, so that it never grows.
      members.reserve(count);
      // Its views point into the keys stored in members, which stay in place only because of the
      // reserve above.
      std::unordered_map<std::string_view, std::size_t> where;
      for (std::size_t i = 0; i < count; ++i) {
        std::string& key = keys_[top.firstKey + i];
        Tree& value = values_[top.firstValue + i];
        auto found = members.end();
        if (count <= kLinearKeySearch) {
          found = std::find_if(members.begin(), members.end(),
                               [&key](const auto& member) { return member.first == key; });
        } else if (const auto seen = where.find(key); seen != where.end()) {
          found = members.begin() + static_cast<std::ptrdiff_t>(seen->second);
        }
        if (found != members.end()) {
          found->second = std::move(value);  // the last value wins where the key first stood
          continue;
        }
        members.emplace_back(std::move(key), std::move(value));
        // The view must be taken from the stored key, since the local key has just been moved
        // from.
        if (count > kLinearKeySearch) where.emplace(members.back().first, members.size() - 1);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        // The last value of a repeated key wins here too.
        members.insert_or_assign(std::move(keys_[top.firstKey + i]),
                                 std::move(values_[top.firstValue + i]));
      }
    }
    return object;
  }

  bool readString(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      const std::size_t start = pos_;
      while (!atEnd()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        // Plain ASCII is copied as one run; only a quote, a backslash, a control character or a
        // non-ASCII byte needs a closer look.
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++pos_;
      }
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) return fail("expected '\"' to end the string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!readEscape(out)) return false;
      } else if (c < 0x20) {
        return fail("expected a control character to be escaped");
      } else {
        const utf8::Decoded decoded = utf8::decodeAt(text_, pos_);
        // Malformed UTF-8 is refused, not repaired, and pos_ stays at the sequence that failed.
        if (!decoded.valid) return fail("expected UTF-8 text");
        out.append(text_.substr(pos_, decoded.length));
        pos_ += decoded.length;
      }
    }
  }

  bool readEscape(std::string& out) {
    ++pos_;  // the backslash
    if (atEnd()) return fail("expected an escape sequence");
    switch (text_[pos_]) {
      case '"':
      case '\\':
      case '/':
        out.push_back(text_[pos_]);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        ++pos_;
        // Returns directly, because readUnicodeEscape has already moved past its digits and the
        // shared step below would skip one character more.
        return readUnicodeEscape(out);
      default:
        return fail("expected an escape sequence");
    }
    ++pos_;
    return true;
  }

  // The four digits after "\u", and the low half's escape after a high surrogate.
  bool readUnicodeEscape(std::string& out) {
    const long unit = hex4();
    if (unit < 0) return fail("expected four hexadecimal digits");
    if (unit < 0xD800 || unit > 0xDFFF) {
      utf8::append(out, static_cast<char32_t>(unit));
      return true;
    }
    const std::size_t mark = pos_;
    if (unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      pos_ += 2;
      const long low = hex4();
      if (low < 0) return fail("expected four hexadecimal digits");
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8::append(out,
                     static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        return true;
      }
    }
    if (!rules_.loneSurrogates) return fail("expected a surrogate pair");
    // The lone half becomes U+FFFD, and whatever follows it is read on its own.
    pos_ = mark;
    utf8::append(out, U'\uFFFD');
    return true;
  }

  // Returns -1 for too few or wrong digits and leaves pos_ at the first of the four, so that the
  // error points there.
  long hex4() {
    if (text_.size() - pos_ < 4) return -1;
    long unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = ascii::hexValue(text_[pos_ + i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    pos_ += 4;
    return unit;
  }

  bool skipDigits() {
    if (atEnd() || !isDigit(text_[pos_])) return false;
    while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    return true;
  }

  bool readNumber() {
    const std::size_t start = pos_;
    const bool negative = consume('-');
    if (!consume('0') && !skipDigits()) {
      return fail(negative ? "expected a digit" : "expected a JSON value");
    }
    bool whole = true;
    if (consume('.')) {
      whole = false;
      if (!skipDigits()) return fail("expected a digit");
    }
    if (consume('e') || consume('E')) {
      whole = false;
      if (!consume('+')) consume('-');
      if (!skipDigits()) return fail("expected a digit");
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    const char* const first = number.data();
    const char* const last = number.data() + number.size();
    if (rules_.numbersAsDoubles) whole = false;
    if (whole && negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        values_.emplace_back(value);
        return true;
      }
    } else if (whole) {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc{}) {
        values_.emplace_back(value);
        return true;
      }
    }
    const double nearest = nearestDouble(number);
    if (rules_.finiteNumbers && !std::isfinite(nearest)) return fail("expected a number in range");
    values_.emplace_back(nearest);
    return true;
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  bool consume(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Keeps only the pointer, so the text must outlive the decoder, as string literals do. The false
  // result lets callers fail in one return statement.
  bool fail(const char* expected) {
    expected_ = expected;
    return false;
  }

  Step failStep(const char* expected) {
    fail(expected);
    return Step::failed;
  }

  std::string describeFault() const {
    const std::size_t at = std::min(pos_, text_.size());
    const std::size_t line =
        static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + at, '\n')) + 1;
    // The search starts before the fault, so a raw line feed inside a string counts as part of the
    // line it ends. At 0 the subtraction would wrap and search the whole text.
    const std::size_t lineStart = at == 0 ? std::string_view::npos : text_.rfind('\n', at - 1);
    const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
    return std::string(expected_) + " at line " + std::to_string(line) + ", column " +
           std::to_string(column);
  }

  std::string_view text_;
  const DecodeRules& rules_;
  std::size_t pos_ = 0;
  const char* expected_ = "";
  std::vector<Tree> values_;
  std::vector<std::string> keys_;
  // Innermost container last; nesting adds entries here instead of call frames.
  std::vector<Open> open_;
};

}  // namespace

Result<nlohmann::json> decodeTree(std::string_view text, const DecodeRules& rules) {
  return Decoder<nlohmann::json>(text, rules).decode();
}

Result<nlohmann::ordered_json> decodeOrderedTree(std::string_view text, const DecodeRules& rules) {
  return Decoder<nlohmann::ordered_json>(text, rules).decode();
}

}  // namespace tockwell::json
