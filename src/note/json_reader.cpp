/*
 * Parses JSON by recursive descent, building the tree in place as it goes. readJson starts a
 * Reader, whose document method reads one value and then insists that the text has ended. The
 * value method picks the parser from the first character, and object and array call it again for
 * their contents, handing down the nesting depth. All methods share one position in the text, and
 * a false result travels straight up, after which readJson drops the half-built tree.
 */
#include "note/json_reader.h"

#include <cmath>
#include <string>

#include "text/ascii.h"
#include "text/json_number.h"
#include "text/utf8.h"

namespace tockwell::heartbeat {
namespace {

using nlohmann::json;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(json& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return pos_ == text_.size();
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }

  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool consume(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Near the end of the text substr returns fewer characters, so a cut-off word such as "tru"
  // compares unequal.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // depth is the number of containers around this value.
  bool value(json& out, std::size_t depth) {
    if (atEnd()) return false;
    switch (text_[pos_]) {
      case '{':
        // The outermost container gets depth 1, so kMaxJsonDepth levels are accepted and one more
        // is refused.
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(json& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;  // '{'
    // Clears whatever an earlier member of the same key left in this slot, so repeated objects are
    // not merged: {"a":{"x":1},"a":{"y":2}} keeps only y.
    out = json::object();
    skipSpace();
    if (consume('}')) return true;
    for (;;) {
      std::string key;
      // A key is required after each comma, so {"a":1,} fails here on the closing brace.
      if (!string(key)) return false;
      skipSpace();
      if (!consume(':')) return false;
      skipSpace();
      // Assigning through the key replaces an earlier member of the same name.
      if (!value(out[std::move(key)], depth)) return false;
      skipSpace();
      if (consume('}')) return true;
      if (!consume(',')) return false;
      skipSpace();
    }
  }

  bool array(json& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;  // '['
    out = json::array();
    skipSpace();
    if (consume(']')) return true;
    for (;;) {
      // The null is a slot that the element is parsed into directly. The reference from back()
      // stays valid because the nested call changes only that element, not this array.
      out.push_back(nullptr);
      if (!value(out.back(), depth)) return false;
      skipSpace();
      if (consume(']')) return true;
      if (!consume(',')) return false;
      skipSpace();
    }
  }

  // Four hexadecimal digits after "\u"; -1 when they are not there.
  long hex4() {
    // Leaves pos_ unmoved on failure, which escape relies on. The subtraction cannot wrap, as pos_
    // never passes the end.
    if (text_.size() - pos_ < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = ascii::hexValue(text_[pos_ + i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    pos_ += 4;
    return unit;
  }

  // Copies plain characters in whole runs and stops only at a quotation mark, a backslash or a
  // control character. Bytes from 0x80 up are copied without a UTF-8 check; ParseNote makes that
  // check on the body beforehand.
  bool string(std::string& out) {
    if (!consume('"')) return false;
    for (;;) {
      const std::size_t start = pos_;
      while (!atEnd() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      out.append(text_.substr(start, pos_ - start));
      if (atEnd()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (!escape(out)) return false;
    }
  }

  bool escape(std::string& out) {
    if (atEnd()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const long unit = hex4();
    if (unit < 0) return false;
    if (unit < 0xD800 || unit > 0xDFFF) {
      utf8::append(out, static_cast<char32_t>(unit));
      return true;
    }
    // A high surrogate counts only when a low one follows at once; a lone half of a pair becomes
    // U+FFFD, and whatever follows it is read on its own.
    if (unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t mark = pos_;
      pos_ += 2;
      const long low = hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        utf8::append(out,
                     static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        return true;
      }
      pos_ = mark;
    }
    utf8::append(out, U'\uFFFD');
    return true;
  }

  // Finds the end of the number by the JSON grammar before converting it. For "01" it stops after
  // the zero, and the caller then fails on the leftover 1. A character that starts no JSON value
  // also ends up here and is refused.
  bool number(json& out) {
    const std::size_t start = pos_;
    consume('-');
    if (consume('0')) {
      // no further integer digits after a leading zero
    } else if (!atEnd() && isDigit(text_[pos_])) {
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    } else {
      return false;
    }
    if (consume('.')) {
      if (atEnd() || !isDigit(text_[pos_])) return false;
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    }
    if (consume('e') || consume('E')) {
      // Takes one sign at most, so "1e+-2" fails the digit test that follows.
      if (!consume('+')) consume('-');
      if (atEnd() || !isDigit(text_[pos_])) return false;
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    }

    // A magnitude too small for a double reads as zero of its sign; one too large is refused.
    const double parsed = tockwell::json::nearestDouble(text_.substr(start, pos_ - start));
    // Refuses an overflow to infinity, such as 1e400.
    if (!std::isfinite(parsed)) return false;
    out = parsed;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<nlohmann::json> readJson(std::string_view text) {
  json tree;
  Reader reader(text);
  if (!reader.document(tree)) return std::nullopt;
  return tree;
}

}  // namespace tockwell::heartbeat
