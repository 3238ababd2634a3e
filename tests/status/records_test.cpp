/*
 * Checks how status records are read from JSON and written back, without any network. decode()
 * lays a document over a statusDescription that may already hold values, so tests that call it
 * repeatedly on one object are checking the merge. Writing is checked in two forms: compact() for
 * request bodies, and statusJSON() for indented output, whose return value serves as the exit
 * status. Lists are optional, and the tests keep an unset list apart from an empty one in both
 * directions.
 */
#include "status/records.h"

#include <gtest/gtest.h>

#include <sstream>

#include "status/status_json.h"

namespace tockwell::status {
namespace {

// The record is input as well as output: what it holds beforehand survives wherever the document
// is silent. Tests that need a clean start declare a new one.
Status decode(const std::string& text, statusDescription& into) {
  return decodeRecord(Json::parse(text), into);
}

// Returns the writer's text without indentation or a final newline, for whichever record type has
// a writeRecord overload.
template <class Record>
std::string compact(const Record& record) {
  json::Writer writer;
  writeRecord(writer, record);
  return writer.take();
}

TEST(StatusRecords, MatchesKeysExactlyFirstThenIgnoringCase) {
  statusDescription d;
  ASSERT_TRUE(decode(R"({"PAGE": {"Title": "Shop", "ID": "upper", "id": "exact",
                         "Publication_State": "published", "unknown": [1, {"x": null}]},
                         "Extra": true})",
                     d));
  // PAGE, Title and Publication_State reach their fields despite their case, and the unknown
  // members are skipped whatever their shape. "ID" is read first and then overwritten by "id".
  EXPECT_EQ(d.Page.Title, "Shop");
  EXPECT_EQ(d.Page.PublicationState, "published");
  EXPECT_EQ(d.Page.ID, "exact");
  // Two members for one field: the later one in the document wins.
  ASSERT_TRUE(decode(R"({"page": {"id": "exact", "Id": "later"}})", d));
  // The exact spelling comes first here and still loses, so an exact match does not shield a field
  // from a later member that differs in case.
  EXPECT_EQ(d.Page.ID, "later");
}

TEST(StatusRecords, DecodesOverEarlierValues) {
  statusDescription d;
  ASSERT_TRUE(decode(R"({"page": {"id": "p1", "title": "Shop", "description": "All shops"},
                         "components": [{"id": "c1", "name": "API"}],
                         "sources": [{"component_id": "c1", "enabled": true}],
                         "maintenance": []})",
                     d));
  // Absent members and nulls keep texts and records; a null list is emptied; a sent list replaces
  // the old one, its elements starting from empty records.
  ASSERT_TRUE(decode(R"({"page": {"title": null, "visibility": "public"},
                         "components": [{"name": "Web"}], "sources": null})",
                     d));
  EXPECT_EQ(d.Page.ID, "p1");
  EXPECT_EQ(d.Page.Title, "Shop");
  EXPECT_EQ(d.Page.Description, "All shops");
  EXPECT_EQ(d.Page.Visibility, "public");
  ASSERT_TRUE(d.Components.has_value());
  ASSERT_EQ(d.Components->size(), 1u);
  // The old element had the id c1. It is empty now because the new element was not merged into the
  // one at the same index.
  EXPECT_EQ(d.Components->at(0).ID, "");
  EXPECT_EQ(d.Components->at(0).Name, "Web");
  // A null makes the list unset, which differs from the empty list that "maintenance": [] left
  // behind. Maintenance is absent from the second document, so it stays present and empty.
  EXPECT_FALSE(d.Sources.has_value());
  ASSERT_TRUE(d.Maintenance.has_value());
  EXPECT_TRUE(d.Maintenance->empty());
  // A null reply changes nothing.
  ASSERT_TRUE(decode("null", d));
  EXPECT_EQ(d.Page.ID, "p1");
}

TEST(StatusRecords, ReadsIntegersFlagsAndTimes) {
  statusDescription d;
  ASSERT_TRUE(decode(R"({"sources": [{"debounce_seconds": -9223372036854775808, "enabled": true},
                                     {"debounce_seconds": 9223372036854775807}],
                         "maintenance": [{"starts_at": "2024-05-01T10:00:00.25+02:00",
                                          "ends_at": null}]})",
                     d));
  // Both ends of the 64-bit range must arrive exactly. A detour through double would round
  // 9223372036854775807 up to 9223372036854775808, which no longer fits.
  EXPECT_EQ(d.Sources->at(0).DebounceSeconds, INT64_MIN);
  EXPECT_TRUE(d.Sources->at(0).Enabled);
  EXPECT_EQ(d.Sources->at(1).DebounceSeconds, INT64_MAX);
  // The time keeps its own offset and its fraction instead of being converted to UTC.
  EXPECT_EQ(formatRfc3339(d.Maintenance->at(0).StartsAt), "2024-05-01T10:00:00.25+02:00");
  // A null time leaves the default value of the new element.
  EXPECT_EQ(d.Maintenance->at(0).EndsAt, Time{});
}

// Every reply is well-formed JSON, so the refusal comes from decoding and not from parsing.
// Integers are judged by how they are written: 1.0 and 1e3 are refused although their values are
// whole. The two long numbers lie one step outside the 64-bit range on either side. Flags take
// neither "true" in quotes nor 1.
TEST(StatusRecords, RefusesWrongTypesFractionsAndBadTimes) {
  for (const char* reply : {
           R"([])",
           R"("page")",
           R"({"page": []})",
           R"({"page": {"id": 7}})",
           R"({"page": {"title": true}})",
           R"({"components": {}})",
           R"({"components": [1]})",
           R"({"sources": [{"enabled": "true"}]})",
           R"({"sources": [{"enabled": 1}]})",
           R"({"sources": [{"debounce_seconds": 1.5}]})",
           R"({"sources": [{"debounce_seconds": 1.0}]})",
           R"({"sources": [{"debounce_seconds": 1e3}]})",
           R"({"sources": [{"debounce_seconds": "30"}]})",
           R"({"sources": [{"debounce_seconds": 9223372036854775808}]})",
           R"({"sources": [{"debounce_seconds": -9223372036854775809}]})",
           R"({"maintenance": [{"ends_at": "2024-05-01 10:00:00Z"}]})",
           R"({"maintenance": [{"ends_at": "tomorrow"}]})",
           R"({"maintenance": [{"ends_at": 1714557600}]})",
       }) {
    statusDescription d;
    EXPECT_FALSE(decode(reply, d).ok()) << reply;
  }
}

TEST(StatusRecords, WritesIndentedJSONInRecordOrder) {
  statusDescription d;
  // Filled by position: id, title, description, visibility, publication state. Reordering the
  // fields of the record would silently shift these values.
  d.Page = {"p1", "<Shop> & Co", "", "public", "published"};
  d.Components = std::vector<statusComponentInfo>{{"c1", "API", "operational"}};
  // Set but empty, so it is written as []. The unset page list at the end of this test is written
  // as null.
  d.Sources = std::vector<statusSourceInfo>{};
  // Adds the maintenance entry through the decoder; the members set above are absent from this
  // document and therefore stay. The missing starts_at shows how a default time is written, and
  // .500 comes out as .5.
  ASSERT_TRUE(decode(R"({"maintenance": [{"id": "m1", "component_id": "c1", "service_id": "s1",
                         "ends_at": "2024-05-01T12:00:00.500+02:00"}]})",
                     d));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(statusJSON(out, Reporter(err), d), 0);
  EXPECT_EQ(out.str(), R"({
  "page": {
    "id": "p1",
    "title": "\u003cShop\u003e \u0026 Co",
    "description": "",
    "visibility": "public",
    "publication_state": "published"
  },
  "components": [
    {
      "id": "c1",
      "name": "API",
      "effective_status": "operational"
    }
  ],
  "sources": [],
  "maintenance": [
    {
      "id": "m1",
      "component_id": "c1",
      "service_id": "s1",
      "starts_at": "0001-01-01T00:00:00Z",
      "ends_at": "2024-05-01T12:00:00.5+02:00"
    }
  ]
}
)");
  EXPECT_EQ(err.str(), "");

  std::ostringstream listOut;
  EXPECT_EQ(statusJSON(listOut, Reporter(err), statusPageList{}), 0);
  EXPECT_EQ(listOut.str(), "{\n  \"pages\": null\n}\n");
}

TEST(StatusRecords, ReportsAnOutputThatCannotBeWritten) {
  std::ostringstream out;
  // With badbit set beforehand every write to the stream fails, which stands for a closed or full
  // output. The failure must show in both the exit status and the error text.
  out.setstate(std::ios::badbit);
  std::ostringstream err;
  EXPECT_EQ(statusJSON(out, Reporter(err), statusPageList{}), 1);
  EXPECT_EQ(err.str(), "tockwell: could not write status output\n");
}

TEST(StatusRecords, WritesRequestBodiesCompactly) {
  EXPECT_EQ(compact(statusPauseRequest{"c1", 1800, "Reboot <now>"}),
            R"({"component_id":"c1","duration_seconds":1800,"reason":"Reboot \u003cnow\u003e"})");
  // An empty component_id is left out, while an empty reason is still sent as "".
  EXPECT_EQ(compact(statusPauseRequest{"", 60, ""}), R"({"duration_seconds":60,"reason":""})");
  EXPECT_EQ(compact(statusResumeRequest{"c1"}), R"({"component_id":"c1"})");
  // With its one member left out, the body is still an object and not an empty string.
  EXPECT_EQ(compact(statusResumeRequest{}), "{}");
}

}  // namespace
}  // namespace tockwell::status
