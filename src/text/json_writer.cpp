/*
 * Produces JSON text, either piece by piece through Writer or from a whole nlohmann tree through
 * writeTree, which drives the same Writer calls recursively. Each value or key first passes
 * through beforeValue, which alone decides on commas and line breaks from the stack of open levels
 * and the flag that key sets. Strings then go through appendQuoted and doubles through
 * formatNumber. The calls must nest properly, each begin matched by its own end, because the stack
 * does not record which kind of bracket was opened.
 */
#include "text/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace tockwell::json {

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the run not yet copied. Text before it is already in out, so unescaped stretches are
  // appended in one piece.
  std::size_t plainStart = 0;
  const auto flush = [&](std::size_t upTo) {
    out.append(text.substr(plainStart, upTo - plainStart));
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decodeAt(text, pos);
      // A valid multi-byte character stays in the plain run and is copied as it is, except the two
      // separators escaped below.
      if (d.valid && d.codePoint != 0x2028 && d.codePoint != 0x2029) {
        pos += d.length;
        continue;
      }
      flush(pos);
      out.append(!d.valid ? "\\ufffd" : d.codePoint == 0x2028 ? "\\u2028" : "\\u2029");
      // An invalid byte has length 1, so two bad bytes in a row give two replacement escapes.
      pos += d.length;
      plainStart = pos;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '<':
        escape = "\\u003c";
        break;
      case '>':
        escape = "\\u003e";
        break;
      case '&':
        escape = "\\u0026";
        break;
      default:
        break;
    }
    // DEL (0x7f) also passes here and is written raw.
    if (escape == nullptr && c >= 0x20) {
      ++pos;
      continue;
    }
    flush(pos);
    if (escape != nullptr) {
      out.append(escape);
    } else {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    ++pos;
    plainStart = pos;
  }
  flush(text.size());
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string formatNumber(double value) {
  // The shortest round-trip digits come from the scientific form ("-1.2345e+19"); they are then
  // laid out by hand, because the fixed form of to_chars prints the exact value of a large double
  // (12345678901234567168) where the shortest text is 12345678901234567000.
  if (!std::isfinite(value)) return "null";  // JSON has no infinities or NaN
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the buffer always suffices.
  std::array<char, 64> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e = text.find('e');
  // Taken from the text because value < 0 is false for negative zero, which must come out as -0.
  const bool negative = text.front() == '-';
  const std::string_view mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  const char exponentSign = text[e + 1];
  std::string_view exponentDigits = text.substr(e + 2);
  // to_chars writes at least two exponent digits; 1.5e-07 becomes 1.5e-7 here. One digit is always
  // kept, so 00 ends as 0.
  while (exponentDigits.size() > 1 && exponentDigits.front() == '0')
    exponentDigits.remove_prefix(1);

  const double magnitude = value < 0 ? -value : value;
  std::string out = negative ? "-" : "";
  if (!(magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21))) {
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exponentSign);
    out.append(exponentDigits);
    return out;
  }

  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  for (char c : exponentDigits) exponent = exponent * 10 + (c - '0');
  if (exponentSign == '-') exponent = -exponent;

  if (exponent < 0) {
    // 1.5e-6 has digits 15 and exponent -6: five zeros follow the point, giving 0.0000015.
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
    // 1.5e+3 has digits 15 and exponent 3: two zeros fill up the four integer places, giving 1500.
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    // 1.2345e+2 keeps three digits before the point, giving 123.45.
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  }
  return out;
}

void Writer::newline(std::size_t depth) {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

// A value right after its key needs no separator, since key has already placed the comma and line
// break; it only uses up the flag. Otherwise each item but the first in its level gets a comma,
// and an outermost value gets nothing.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (!stack_.back().empty) out_.push_back(',');
  stack_.back().empty = false;
  newline(stack_.size());
}

void Writer::open(char bracket) {
  // Must precede the push, so that the comma and indentation are those of the enclosing level.
  beforeValue();
  out_.push_back(bracket);
  stack_.push_back(Level{});
}

void Writer::close(char bracket) {
  const bool empty = stack_.back().empty;
  // Popped before the line break so that the closing bracket lines up with the line that opened
  // it. The stack must not be empty here.
  stack_.pop_back();
  if (!empty) newline(stack_.size());
  out_.push_back(bracket);
}

Writer& Writer::beginObject() {
  return open('{'), *this;
}
Writer& Writer::endObject() {
  return close('}'), *this;
}
Writer& Writer::beginArray() {
  return open('['), *this;
}
Writer& Writer::endArray() {
  return close(']'), *this;
}

Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_.append(indent_ == 0 ? ":" : ": ");
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
  return *this;
}

Writer& Writer::number(double value) {
  beforeValue();
  out_.append(formatNumber(value));
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  beforeValue();
  out_.append(std::to_string(value));
  return *this;
}

Writer& Writer::unsignedInteger(std::uint64_t value) {
  beforeValue();
  out_.append(std::to_string(value));
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

Writer& Writer::member(std::string_view name, const std::vector<std::string>& texts) {
  key(name).beginArray();
  for (const std::string& text : texts) string(text);
  return endArray();
}

void writeTree(Writer& writer, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      // nlohmann keeps object members in a std::map, whose order is ascending byte order.
      writer.beginObject();
      for (const auto& [name, member] : value.items()) {
        writer.key(name);
        writeTree(writer, member);
      }
      writer.endObject();
      break;
    case nlohmann::json::value_t::array:
      writer.beginArray();
      for (const auto& element : value) writeTree(writer, element);
      writer.endArray();
      break;
    case nlohmann::json::value_t::string:
      writer.string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      writer.boolean(value.get<bool>());
      break;
    // Integers bypass formatNumber because a double cannot hold them all: 9007199254740993 would
    // turn into 9007199254740992.
    case nlohmann::json::value_t::number_integer:
      writer.integer(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      writer.unsignedInteger(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      writer.number(value.get<double>());
      break;
    // Besides null itself, this takes nlohmann's binary and discarded values, which have no JSON
    // form.
    default:
      writer.null();
      break;
  }
}

std::string encodeTree(const nlohmann::json& value, int indent) {
  Writer writer(indent);
  writeTree(writer, value);
  return writer.take();
}

}  // namespace tockwell::json
