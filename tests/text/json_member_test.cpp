#include "text/json_member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/json_decode.h"

namespace tockwell::json {
namespace {

TEST(JsonMember, KeyNames) {
  struct Case {
    std::string memberKey;
    bool names;  // the record key "schedule_kind"
  };
  const Case cases[] = {
      {"schedule_kind", true},
      {"SCHEDULE_KIND", true},
      {"Schedule_Kind", true},
      {"\xC5\xBF"
       "chedule_kind",
       true},  // long s folds onto s
      {"schedule_\xE2\x84\xAA"
       "ind",
       true},  // the Kelvin sign folds onto k
      {"\xC5\xBF"
       "CHEDULE_\xE2\x84\xAA"
       "IND",
       true},
      {"schedule-kind", false},
      {"schedule_kin", false},
      {"schedule_kinds", false},
      {"", false},
      {"\xC4\xB0", false},              // capital I with dot: no simple folding onto i
      {"schedule_k\xC4\xB1nd", false},  // dotless i
      {"\xC5"
       "chedule_kind",
       false},  // a lone lead byte is not long s
      {"schedule_\xE2\x84"
       "ind",
       false},  // a cut Kelvin sign is not k
      {std::string("schedule_kind\0", 14), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keyNames(c.memberKey, "schedule_kind"), c.names) << c.memberKey;
  // Bytes that are not UTF-8 match only the same bytes.
  EXPECT_TRUE(keyNames("a\xFF", "a\xFF"));
  EXPECT_FALSE(keyNames("a\xFF", "a\xFE"));
}

// Every member naming the key, exact or folded, in document order: the caller takes the last.
TEST(JsonMember, MembersNamedInDocumentOrder) {
  struct Case {
    const char* document;
    std::vector<std::string> values;  // of the members naming "id"
  };
  const Case cases[] = {
      {R"({"id": "exact"})", {"exact"}},
      {R"({"ID": "upper", "name": "x"})", {"upper"}},
      {R"({"ID": "upper", "id": "exact"})", {"upper", "exact"}},
      {R"({"id": "exact", "Id": "later"})", {"exact", "later"}},
      {R"({"id": "first", "x": 1, "id": "repeated"})", {"repeated"}},
      {R"({"identifier": "x", "i d": "y", "": "z"})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    const auto tree = decodeOrderedTree(c.document);
    ASSERT_TRUE(tree) << c.document;
    std::vector<std::string> values;
    for (const nlohmann::ordered_json* value : membersNamed(*tree, "id")) {
      values.push_back(value->get<std::string>());
    }
    EXPECT_EQ(values, c.values) << c.document;
  }
  // What is not an object has no members.
  for (const char* other : {"null", "[\"id\"]", "\"id\""}) {
    EXPECT_TRUE(membersNamed(*decodeOrderedTree(other), "id").empty()) << other;
  }
}

}  // namespace
}  // namespace tockwell::json
