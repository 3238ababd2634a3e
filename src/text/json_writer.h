// The JSON writer shared by every file, message and document the client produces. Its escaping is
// part of what stored files and the service rely on: quotation mark and backslash escaped; \b \f
// \n \r \t; other control characters as lower-case \u00xx; "<", ">", "&" as \u003c \u003e \u0026;
// U+2028 and U+2029 escaped; every invalid UTF-8 byte as \ufffd. Numbers are the shortest text
// that reads back as the same double, plain from 1e-6 up to 1e21 and in exponent form outside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tockwell::json {

// Appends text as a quoted JSON string.
void appendQuoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// The shortest round-trip decimal form of a finite double (1, 1.5, 1e+21, 1.5e-7, -0). JSON has
// no infinities or NaN: they are written as null.
std::string formatNumber(double value);

// Streams one JSON value. Members are written in the order given (records keep their declaration
// order; callers sort map keys themselves, or use writeTree). indent 0 is compact; otherwise each
// member or element goes on its own line, indented that many spaces per level, with ": " after
// keys, and empty objects and arrays as {} and [].
class Writer {
 public:
  explicit Writer(int indent = 0) : indent_(indent) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double value);
  Writer& integer(std::int64_t value);
  Writer& unsignedInteger(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();

  // Convenience for records: a member with a text, list or integer value.
  Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
  Writer& member(std::string_view name, const std::vector<std::string>& texts);
  Writer& member(std::string_view name, std::int64_t value) { return key(name).integer(value); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t depth);

  struct Level {
    bool empty = true;
  };
  int indent_;
  bool afterKey_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

// Writes a generic tree, object members in ascending byte order of their keys at every depth;
// integers as integers, every other number as a double.
void writeTree(Writer& writer, const nlohmann::json& value);
std::string encodeTree(const nlohmann::json& value, int indent = 0);

}  // namespace tockwell::json
