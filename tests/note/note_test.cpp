#include "note/note.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hostile_json.h"

namespace tockwell::heartbeat {
namespace {

struct Parsed {
  Note note;
  const NoteError* error;
};

Parsed parse(const std::string& body, std::string_view media) {
  std::istringstream input(body);
  auto [note, error] = ParseNote(input, media);
  return {note, error};
}

const char* name(const NoteError* error) {
  if (error == nullptr) return "none";
  if (error == &ErrInvalidNote) return "ErrInvalidNote";
  if (error == &ErrNoteTooLarge) return "ErrNoteTooLarge";
  if (error == &ErrUnsupportedNoteMedia) return "ErrUnsupportedNoteMedia";
  return "unknown";
}

TEST(ParseNote, ErrorTexts) {
  EXPECT_STREQ(ErrInvalidNote.text, "invalid heartbeat note");
  EXPECT_STREQ(ErrNoteTooLarge.text, "heartbeat note exceeds 4096 bytes");
  EXPECT_STREQ(ErrUnsupportedNoteMedia.text, "unsupported heartbeat note media type");
}

// Which check decides when several faults are present: size, then empty or non-UTF-8, then the
// media type, then the content.
TEST(ParseNote, OrderOfChecks) {
  const std::string limit(4096, 'a');
  const std::string over(4097, 'a');
  const std::string overJson = "\"" + std::string(4095, 'a') + "\"";  // 4097 bytes
  struct Case {
    std::string body;
    std::string media;
    const NoteError* error;
  };
  const std::vector<Case> cases = {
      {limit, "", nullptr},
      {limit, "text/plain", nullptr},
      {over, "", &ErrNoteTooLarge},
      {over, "text/html", &ErrNoteTooLarge},
      {over, "not a type", &ErrNoteTooLarge},
      {overJson, "application/json", &ErrNoteTooLarge},
      {std::string(4097, ' '), "", &ErrNoteTooLarge},
      {"", "", &ErrInvalidNote},
      {"", "text/plain", &ErrInvalidNote},
      {"", "application/json", &ErrInvalidNote},
      {"", "text/html", &ErrInvalidNote},
      {"", "a b c", &ErrInvalidNote},
      {"caf\xE9", "text/plain", &ErrInvalidNote},
      {"caf\xE9", "text/html", &ErrInvalidNote},
      {"\"\xC0\xAF\"", "application/json", &ErrInvalidNote},
      {"\xED\xA0\x80", "image/png", &ErrInvalidNote},
      {"hello", "text/html", &ErrUnsupportedNoteMedia},
      {"{}", "text/markdown", &ErrUnsupportedNoteMedia},
      {"  ", "text/html", &ErrUnsupportedNoteMedia},
  };
  for (const Case& c : cases) {
    const Parsed got = parse(c.body, c.media);
    EXPECT_EQ(name(got.error), std::string(name(c.error)))
        << "body of " << c.body.size() << " bytes, media " << c.media;
  }
}

TEST(ParseNote, MediaTypes) {
  struct Case {
    std::string media;
    const NoteError* error;
  };
  const std::vector<Case> cases = {
      {"", nullptr},
      {"text/plain", nullptr},
      {"Text/PLAIN; charset=UTF-8", nullptr},
      {"text/plain;charset=utf-8;", nullptr},
      {"text/plain; charset=\"utf-8\"", nullptr},
      {"text/plain; charset=", &ErrUnsupportedNoteMedia},  // a value must follow "="
      {"text/plain; charset=\"\"", nullptr},               // an empty charset counts as none
      {"text/plain; format=flowed", nullptr},
      {"text/plain; charset*=''utf-8", nullptr},
      {"text/plain; charset*0=ut; charset*1=f-8", nullptr},
      {"text/plain; charset=ISO-8859-1", &ErrUnsupportedNoteMedia},
      {"text/plain; charset=utf8", &ErrUnsupportedNoteMedia},
      {"text/plain; charset=\" \"", &ErrUnsupportedNoteMedia},
      {"text/plain; charset=utf-8; charset=utf-8", &ErrUnsupportedNoteMedia},
      {"text/plain; charset", &ErrUnsupportedNoteMedia},
      {"text/markdown", &ErrUnsupportedNoteMedia},
      {"text/html", &ErrUnsupportedNoteMedia},
      {"text", &ErrUnsupportedNoteMedia},
      {"application/xml", &ErrUnsupportedNoteMedia},
      {"application/problem+json", &ErrUnsupportedNoteMedia},
      {" ", &ErrUnsupportedNoteMedia},
      {"text/plain/extra", &ErrUnsupportedNoteMedia},
  };
  for (const Case& c : cases) {
    const Parsed got = parse("hello", c.media);
    EXPECT_EQ(name(got.error), std::string(name(c.error))) << "media " << c.media;
    if (c.error == nullptr) {
      EXPECT_EQ(got.note.Kind, "text");
      EXPECT_EQ(got.note.Text, "hello");
    }
  }

  // The JSON type takes the same parameters.
  EXPECT_EQ(parse("\"hi\"", "application/json; charset=utf-8").error, nullptr);
  EXPECT_EQ(parse("\"hi\"", "APPLICATION/JSON").error, nullptr);
  EXPECT_EQ(parse("\"hi\"", "application/json; charset=us-ascii").error, &ErrUnsupportedNoteMedia);
}

TEST(ParseNote, TextKeepsTheWholeBodyAndRefusesBlankOnes) {
  const Parsed padded = parse("  two words \n", "text/plain");
  ASSERT_EQ(padded.error, nullptr);
  EXPECT_EQ(padded.note.Kind, "text");
  EXPECT_EQ(padded.note.Text, "  two words \n");
  EXPECT_EQ(padded.note.JSON, "");

  // The text type does not read JSON.
  EXPECT_EQ(parse("{\"a\":1}", "text/plain").note.Text, "{\"a\":1}");

  for (const std::string blank :
       {" ", "\t\r\n\v\f", "\xC2\xA0", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\x80\xE2\x80\x8A",
        "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"}) {
    EXPECT_EQ(parse(blank, "text/plain").error, &ErrInvalidNote) << blank;
  }
  // U+FEFF (a byte order mark) and U+200B are not white space.
  EXPECT_EQ(parse("\xEF\xBB\xBF", "text/plain").error, nullptr);
  EXPECT_EQ(parse("\xE2\x80\x8B", "").error, nullptr);
}

TEST(ParseNote, JsonShapes) {
  struct Case {
    std::string body;
    const NoteError* error;
    std::string kind;
    std::string content;  // Text for kind "text", JSON for kind "json"
  };
  const std::vector<Case> cases = {
      {"\"disk almost full\"", nullptr, "text", "disk almost full"},
      {" \"a\\tb\\u00e9\\ud83d\\ude00\" \r\n", nullptr, "text", "a\tb\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"  padded  \"", nullptr, "text", "  padded  "},
      {"\"\\ud800\"", nullptr, "text", "\xEF\xBF\xBD"},
      {"\"\"", &ErrInvalidNote, "", ""},
      {"\"  \\n\\t\\u00a0 \"", &ErrInvalidNote, "", ""},
      {"{}", &ErrInvalidNote, "", ""},
      {" { } ", &ErrInvalidNote, "", ""},
      {"[]", &ErrInvalidNote, "", ""},
      {"[1]", &ErrInvalidNote, "", ""},
      {"1", &ErrInvalidNote, "", ""},
      {"-0.5e3", &ErrInvalidNote, "", ""},
      {"true", &ErrInvalidNote, "", ""},
      {"false", &ErrInvalidNote, "", ""},
      {"null", &ErrInvalidNote, "", ""},
      {"{\"a\":1} x", &ErrInvalidNote, "", ""},
      {"{\"a\":1}{\"b\":2}", &ErrInvalidNote, "", ""},
      {"\"a\" \"b\"", &ErrInvalidNote, "", ""},
      {"{\"a\":1,}", &ErrInvalidNote, "", ""},
      {"{'a':1}", &ErrInvalidNote, "", ""},
      {"{\"a\":01}", &ErrInvalidNote, "", ""},
      {"{\"a\":1e400}", &ErrInvalidNote, "", ""},
      {"{\"a\":-1e309}", &ErrInvalidNote, "", ""},
      {"{\"a\":NaN}", &ErrInvalidNote, "", ""},
      {"{\"a\":\"tab\there\"}", &ErrInvalidNote, "", ""},
      {"\xEF\xBB\xBF{\"a\":1}", &ErrInvalidNote, "", ""},  // no byte order mark before JSON
      {"plain words", &ErrInvalidNote, "", ""},
      {"{\"a\":1}", nullptr, "json", "{\"a\":1}"},
      {"{\"b\": 1, \"a\": [true, null]}", nullptr, "json", "{\"a\":[true,null],\"b\":1}"},
      {"{\"a\":1,\"a\":{\"x\":2}}", nullptr, "json", "{\"a\":{\"x\":2}}"},
      {"{\"a\":{\"x\":2},\"a\":3}", nullptr, "json", "{\"a\":3}"},
      {"{\"a\":0, \"a\":1}", nullptr, "json", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    const Parsed got = parse(c.body, "application/json");
    EXPECT_EQ(name(got.error), std::string(name(c.error))) << c.body;
    EXPECT_EQ(got.note.Kind, c.kind) << c.body;
    EXPECT_EQ(c.kind == "json" ? got.note.JSON : got.note.Text, c.content) << c.body;
  }
}

TEST(ParseNote, ReEncodesObjectsExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // members sorted by byte order at every depth; arrays keep their order
      {R"({"z":{"b":1,"a":2,"B":3},"a":[{"y":1,"x":2}],"é":0,"Z":0})",
       R"({"Z":0,"a":[{"x":2,"y":1}],"z":{"B":3,"a":2,"b":1},"é":0})"},
      {R"({"html":"<b>&</b>"})", R"({"html":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {R"({"s":"\u2028\u2029\u0001\u001f\b\f\n\r\t\"\\\/"})",
       R"({"s":"\u2028\u2029\u0001\u001f\b\f\n\r\t\"\\/"})"},
      {R"({"s":"\u00e9\uD83D\uDE00\u0000\u007f"})",
       "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\\u0000\x7F\"}"},
      // surrogate escapes that do not make a pair
      {R"({"s":"\udc00\ud800x\ud800\ud800\udc00"})",
       "{\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xF0\x90\x80\x80\"}"},
      {R"({"\ud800":"k"})", "{\"\xEF\xBF\xBD\":\"k\"}"},
      // numbers become doubles written in their shortest form
      {R"({"n":[1.0,1e2,1.50,-0,-0.0,0e5,100,1e20,1e21,1.5e-7,1e-6,1E-7,123456789e-15]})",
       R"({"n":[1,100,1.5,-0,-0,0,100,100000000000000000000,1e+21,1.5e-7,0.000001,1e-7,1.23456789e-7]})"},
      {R"({"n":[9007199254740993,12345678901234567890,1.7976931348623157e308,5e-324]})",
       R"({"n":[9007199254740992,12345678901234567000,1.7976931348623157e+308,5e-324]})"},
      {R"({"n":[1e-400,-1e-400,0.1,-2.5E+3]})", R"({"n":[0,-0,0.1,-2500]})"},
      {R"({"t":true,"f":false,"n":null,"o":{},"a":[]})",
       R"({"a":[],"f":false,"n":null,"o":{},"t":true})"},
  };
  for (const auto& [body, encoded] : cases) {
    const Parsed got = parse(body, "application/json");
    ASSERT_EQ(got.error, nullptr) << body;
    EXPECT_EQ(got.note.Kind, "json");
    EXPECT_EQ(got.note.JSON, encoded) << body;
    EXPECT_EQ(got.note.Text, "");
  }
}

TEST(ParseNote, LimitAppliesToTheReEncodedObject) {
  // {"s":"<<<...<"} with n signs is 8 + n bytes as written and 8 + 6n re-encoded.
  const auto angles = [](std::size_t n) { return "{\"s\":\"" + std::string(n, '<') + "\"}"; };
  EXPECT_EQ(parse(angles(681), "application/json").error, nullptr);  // 4094 bytes re-encoded
  EXPECT_EQ(parse(angles(682), "application/json").error, &ErrNoteTooLarge);

  // 1e20 grows from four bytes to 21 digits.
  std::string growing = "{\"n\":[1e20";
  for (int i = 0; i < 200; ++i) growing += ",1e20";
  growing += "]}";
  ASSERT_LT(growing.size(), 4096U);
  EXPECT_EQ(parse(growing, "application/json").error, &ErrNoteTooLarge);

  // ...and a body over the limit is refused even when its normalised form would fit.
  const std::string spaced = "{\"a\":1" + std::string(4096, ' ') + "}";
  EXPECT_EQ(parse(spaced, "application/json").error, &ErrNoteTooLarge);

  // An object of exactly 4096 bytes re-encoded is accepted.
  const std::string exact = "{\"s\":\"" + std::string(4088, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4096U);
  EXPECT_EQ(parse(exact, "application/json").note.JSON, exact);
}

TEST(ParseNote, DeepNestingWithinTheLimitIsAccepted) {
  // The deepest nesting 4096 bytes can hold.
  const std::size_t levels = (4096 - 6) / 2;
  const std::string body = "{\"\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  ASSERT_LE(body.size(), 4096U);
  const Parsed got = parse(body, "application/json");
  ASSERT_EQ(got.error, nullptr);
  EXPECT_EQ(got.note.JSON, body);
}

// The validator reads every member of a message, so a number beyond the range of a double is
// refused wherever it stands; nesting is accepted as deep as 4096 bytes can hold, and a deeper
// message is too large before it is read.
TEST(ParseNote, HostileValuesInAMember) {
  for (const std::size_t budget : {std::size_t{4096}, std::size_t{1} << 20}) {
    for (const tockwell::testing::HostileValue& value : tockwell::testing::hostileValues(budget)) {
      const Parsed got = parse("{\"x\":" + value.json + "}", "application/json");
      const bool nested = value.json.find_first_of("[{") != std::string::npos;
      const NoteError* expected = !nested          ? &ErrInvalidNote
                                  : budget == 4096 ? nullptr
                                                   : &ErrNoteTooLarge;
      EXPECT_EQ(name(got.error), std::string(name(expected))) << value.name << ", " << budget;
    }
  }
}

TEST(ParseNote, ReadsNoMoreThan4097Bytes) {
  std::istringstream input(std::string(10000, 'a'));
  EXPECT_EQ(ParseNote(input, "text/plain").second, &ErrNoteTooLarge);
  input.clear();
  EXPECT_EQ(input.tellg(), 4097);

  // A short body leaves the stream at its end and usable by the caller.
  std::istringstream small("note");
  EXPECT_EQ(ParseNote(small, "").first.Text, "note");
  EXPECT_TRUE(small.eof());
}

// A stream buffer that fails after handing out some bytes.
class FailingBuffer : public std::streambuf {
 protected:
  int_type underflow() override {
    if (served_) throw std::runtime_error("device gone");
    served_ = true;
    setg(data_, data_, data_ + 4);
    return traits_type::to_int_type(data_[0]);
  }

 private:
  char data_[4] = {'n', 'o', 't', 'e'};
  bool served_ = false;
};

TEST(ParseNote, ReadErrorsAreInvalidNotes) {
  FailingBuffer buffer;
  std::istream input(&buffer);
  EXPECT_EQ(ParseNote(input, "").second, &ErrInvalidNote);

  // Even when the stream rethrows them.
  FailingBuffer throwing;
  std::istream strict(&throwing);
  strict.exceptions(std::ios::badbit);
  EXPECT_EQ(ParseNote(strict, "").second, &ErrInvalidNote);

  // A stream that throws on its own short read still yields what it read.
  std::istringstream eager("note");
  eager.exceptions(std::ios::failbit | std::ios::eofbit);
  EXPECT_EQ(ParseNote(eager, "").second, nullptr);

  // A stream already in a failed state cannot be read.
  std::istringstream failed("note");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(ParseNote(failed, "").second, &ErrInvalidNote);
}

TEST(ParseClientNote, KeepsTheUsersBytes) {
  const std::string typed = "{ \"b\" : 1.50, \"a\" : \"<x>\" }";
  auto [note, error] = parseClientNote(typed, "application/json");
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(note.body, typed);
  EXPECT_EQ(note.media, "application/json");

  auto [text, textError] = parseClientNote("  spaced  ", "text/plain");
  EXPECT_EQ(textError, nullptr);
  EXPECT_EQ(text.body, "  spaced  ");
  EXPECT_EQ(text.media, "text/plain");

  // Errors come back unchanged, by identity.
  EXPECT_EQ(parseClientNote("", "text/plain").second, &ErrInvalidNote);
  EXPECT_EQ(parseClientNote("[1]", "application/json").second, &ErrInvalidNote);
  EXPECT_EQ(parseClientNote(std::string(4097, 'x'), "text/plain").second, &ErrNoteTooLarge);
  EXPECT_EQ(parseClientNote("x", "text/html").second, &ErrUnsupportedNoteMedia);

  // Text with an embedded NUL is read to its end, not to the NUL.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(parseClientNote(withNul, "text/plain").first.body, withNul);
  EXPECT_EQ(parseClientNote(std::string(" \0", 2), "text/plain").second, nullptr);
}

}  // namespace
}  // namespace tockwell::heartbeat
