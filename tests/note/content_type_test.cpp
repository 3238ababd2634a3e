#include "note/content_type.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tockwell::heartbeat {
namespace {

using Params = std::map<std::string, std::string>;

TEST(ParseContentType, Accepted) {
  struct Case {
    std::string text;
    std::string mediaType;
    Params params;
  };
  const std::vector<Case> cases = {
      {"text/plain", "text/plain", {}},
      {"  Text/PLAIN  ", "text/plain", {}},
      {"text / plain", "text/plain", {}},
      {"text", "text", {}},
      {"application/vnd.api+json", "application/vnd.api+json", {}},
      {"text/plain;", "text/plain", {}},
      {"text/plain ; ", "text/plain", {}},
      {"text/plain; Charset=UTF-8", "text/plain", {{"charset", "UTF-8"}}},
      {"text/plain;charset=utf-8;format=flowed;",
       "text/plain",
       {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"text/plain; a = b", "text/plain", {{"a", "b"}}},
      {"text/plain; a=\"x; y=\\\"z\\\\\"", "text/plain", {{"a", "x; y=\"z\\"}}},
      {"text/plain; a=\"\"", "text/plain", {{"a", ""}}},
      {"text/plain; a=\" x \"", "text/plain", {{"a", " x "}}},
      // continued values are joined in section order, whatever order they come in
      {"text/plain; title*1=\" world\"; title*0=hello", "text/plain", {{"title", "hello world"}}},
      {"text/plain; t*0=a; t*1=b; t*2=c; t*3=d; t*4=e; t*5=f; t*6=g; t*7=h; t*8=i; t*9=j; "
       "t*10=k",
       "text/plain",
       {{"t", "abcdefghijk"}}},
      // encoded values: charset'language'percent-escapes
      {"text/plain; title*=utf-8'en'%E2%82%AC%20rates", "text/plain", {{"title", "\u20AC rates"}}},
      {"text/plain; title*=UTF-8''a%2fb", "text/plain", {{"title", "a/b"}}},
      {"text/plain; title*=us-ascii'en-us'x", "text/plain", {{"title", "x"}}},
      {"text/plain; title*=iso-8859-1''caf%E9", "text/plain", {{"title", "caf\u00E9"}}},
      {"text/plain; title*=''", "text/plain", {{"title", ""}}},
      {"text/plain; title*0*=utf-8''%E2%82; title*1*=%AC; title*2=!",
       "text/plain",
       {{"title", "\u20AC!"}}},
  };
  for (const Case& c : cases) {
    const Result<ContentType> parsed = parseContentType(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->mediaType, c.mediaType) << c.text;
    EXPECT_EQ(parsed->params, c.params) << c.text;
  }
}

TEST(ParseContentType, Refused) {
  const std::vector<std::string> cases = {
      "",
      " ",
      "/plain",
      "text/",
      "text/plain/x",
      "text/pl ain",
      "text/plain x",
      "(comment) text/plain",
      "text/plain;;",
      "text/plain; ; a=b",
      "text/plain; a",
      "text/plain; a=",
      "text/plain; =b",
      "text/plain; a=b c",
      "text/plain; a=b,c",
      "text/plain; a=\"unterminated",
      "text/plain; a=\"trailing backslash\\",
      "text/plain; a=\"new\nline\"",
      "text/pla\x01in",
      // repeated, also in another letter case or another form
      "text/plain; a=1; a=2",
      "text/plain; a=1; A=1",
      "text/plain; a=1; a*=''1",
      "text/plain; a=1; a*0=1",
      "text/plain; a*0=1; a*0=2",
      "text/plain; a*0=1; a*0*=''2",
      // white space only
      "text/plain; a=\" \"",
      "text/plain; a=\"\t\"",
      "text/plain; a*=utf-8''%20%C2%A0",
      "text/plain; a*0=\" \"; a*1=\"  \"",
      // malformed continuations
      "text/plain; a*1=x",
      "text/plain; a*0=x; a*2=y",
      "text/plain; a*00=x",
      "text/plain; a*01=x",
      "text/plain; a*x=y",
      "text/plain; a**=y",
      "text/plain; *=y",
      "text/plain; *0=y",
      "text/plain; a*0=x; a*1*=%41",  // encoded section without a charset before it
      // malformed encoded values
      "text/plain; a*=utf-8%41",
      "text/plain; a*=utf-8'%41",
      "text/plain; a*=utf-8''%4",
      "text/plain; a*=utf-8''%G1",
      "text/plain; a*=utf-8''a'b",
      "text/plain; a*=\"utf-8''quoted\"",
      "text/plain; a*=utf-8''%FF",
      "text/plain; a*=us-ascii''%E9",
      "text/plain; a*=koi8-r''%E9",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parseContentType(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tockwell::heartbeat
