/*
 * Converts status-page records from JSON trees to structs and from structs to JSON text. For
 * decoding, a decodeRecord overload hands decodeObject a table of fields bound by reference to the
 * members of the caller's struct; nested records and lists call back into decodeRecord. Writing
 * mirrors this: the writeRecord overloads send keys in a fixed order to the caller's json::Writer
 * and go through writeList for lists. The resume and pause requests have a writing side here and
 * no decoding side.
 */
#include "status/records.h"

#include <initializer_list>
#include <string_view>

#include "text/json_record.h"

namespace tockwell::status {
namespace {

using json::Field;
using json::flagField;
using json::integerField;
using json::textField;

// The record's error names the path of keys to the member that spoiled it ("page: id: expected a
// string").
Status decodeObject(const Json& json, std::initializer_list<Field> fields) {
  // The fields hold references into the caller's record and live until the caller's full
  // expression ends, so they must be used up within this call.
  const Result<void, json::FieldError> decoded = json::decodeFields(json, fields);
  if (decoded) return {};
  const json::FieldError& error = decoded.error();
  // Nested records pass through here too, so each level puts its own key in front. An error
  // without a key stays bare, with no leading ": ".
  return Error{error.key.empty() ? error.text : error.key + ": " + error.text};
}

// A null leaves the time as it was. The target is assigned after a successful parse, so a bad
// value does not disturb it either.
Field time(std::string_view key, Time& into) {
  return {key, [&into](const Json& json) -> Status {
            if (json.is_null()) return {};
            if (!json.is_string()) return Error{"expected an RFC 3339 time"};
            const auto parsed = parseRfc3339(json.get_ref<const std::string&>());
            if (!parsed) return Error{"expected an RFC 3339 time"};
            into = *parsed;
            return {};
          }};
}

// There is no null check here: a null goes on to decodeRecord like other values.
template <class Record>
Field record(std::string_view key, Record& into) {
  return {key, [&into](const Json& json) { return decodeRecord(json, into); }};
}

// A list is replaced as a whole; its elements start from empty records.
template <class Record>
Field list(std::string_view key, List<Record>& into) {
  // Null and [] stay distinct: null clears the list, which writeList writes as null again, while
  // [] becomes a present but empty list, written as [].
  return {key, [&into](const Json& json) -> Status {
            if (json.is_null()) {
              into.reset();
              return {};
            }
            if (!json.is_array()) return Error{"expected an array"};
            std::vector<Record> items;
            items.reserve(json.size());
            for (const Json& element : json) {
              Record item{};
              // The first bad element ends the decoding, and its error carries no index: in
              // "components", a wrong "id" in the second element reads "components: id: ...".
              if (Status decoded = decodeRecord(element, item); !decoded) return decoded;
              items.push_back(std::move(item));
            }
            // Assigned after the loop, so a failed element leaves the former list in place.
            into = std::move(items);
            return {};
          }};
}

// Unlike a list, a time has no null form here: one that decoding skipped because of a null is
// still written as a string.
void writeTime(json::Writer& writer, std::string_view key, const Time& value) {
  writer.key(key).string(formatRfc3339(value));
}

template <class Record>
void writeList(json::Writer& writer, std::string_view key, const List<Record>& items) {
  writer.key(key);
  if (!items) {
    writer.null();
    return;
  }
  writer.beginArray();
  for (const Record& item : *items) writeRecord(writer, item);
  writer.endArray();
}

}  // namespace

Status decodeRecord(const Json& json, statusPageInfo& into) {
  return decodeObject(
      json, {textField("id", into.ID), textField("title", into.Title),
             textField("description", into.Description), textField("visibility", into.Visibility),
             textField("publication_state", into.PublicationState)});
}

Status decodeRecord(const Json& json, statusComponentInfo& into) {
  return decodeObject(json, {textField("id", into.ID), textField("name", into.Name),
                             textField("effective_status", into.EffectiveStatus)});
}

Status decodeRecord(const Json& json, statusSourceInfo& into) {
  return decodeObject(
      json,
      {textField("component_id", into.ComponentID), textField("service_id", into.ServiceID),
       flagField("enabled", into.Enabled), textField("minimum_severity", into.MinimumSeverity),
       integerField("debounce_seconds", into.DebounceSeconds)});
}

Status decodeRecord(const Json& json, statusMaintenanceInfo& into) {
  return decodeObject(json, {textField("id", into.ID), textField("component_id", into.ComponentID),
                             textField("service_id", into.ServiceID),
                             time("starts_at", into.StartsAt), time("ends_at", into.EndsAt)});
}

Status decodeRecord(const Json& json, statusDescription& into) {
  return decodeObject(json, {record("page", into.Page), list("components", into.Components),
                             list("sources", into.Sources), list("maintenance", into.Maintenance)});
}

Status decodeRecord(const Json& json, statusPageList& into) {
  return decodeObject(json, {list("pages", into.Pages)});
}

void writeRecord(json::Writer& writer, const statusPageInfo& record) {
  writer.beginObject()
      .member("id", record.ID)
      .member("title", record.Title)
      .member("description", record.Description)
      .member("visibility", record.Visibility)
      .member("publication_state", record.PublicationState)
      .endObject();
}

void writeRecord(json::Writer& writer, const statusComponentInfo& record) {
  writer.beginObject()
      .member("id", record.ID)
      .member("name", record.Name)
      .member("effective_status", record.EffectiveStatus)
      .endObject();
}

void writeRecord(json::Writer& writer, const statusSourceInfo& record) {
  writer.beginObject()
      .member("component_id", record.ComponentID)
      .member("service_id", record.ServiceID)
      .key("enabled")
      .boolean(record.Enabled)
      .member("minimum_severity", record.MinimumSeverity)
      .member("debounce_seconds", record.DebounceSeconds)
      .endObject();
}

void writeRecord(json::Writer& writer, const statusMaintenanceInfo& record) {
  writer.beginObject()
      .member("id", record.ID)
      .member("component_id", record.ComponentID)
      .member("service_id", record.ServiceID);
  // The object stays open across the two helper calls, which add their members to it; endObject
  // must come after both.
  writeTime(writer, "starts_at", record.StartsAt);
  writeTime(writer, "ends_at", record.EndsAt);
  writer.endObject();
}

void writeRecord(json::Writer& writer, const statusDescription& record) {
  // The key is left waiting for its value, which the next writeRecord supplies, so nothing may be
  // written between them.
  writer.beginObject().key("page");
  writeRecord(writer, record.Page);
  writeList(writer, "components", record.Components);
  writeList(writer, "sources", record.Sources);
  writeList(writer, "maintenance", record.Maintenance);
  writer.endObject();
}

void writeRecord(json::Writer& writer, const statusPageList& record) {
  writer.beginObject();
  writeList(writer, "pages", record.Pages);
  writer.endObject();
}

void writeRecord(json::Writer& writer, const statusResumeRequest& record) {
  writer.beginObject();
  // An empty component leaves the key out altogether, so the request becomes an empty object.
  if (!record.ComponentID.empty()) writer.member("component_id", record.ComponentID);
  writer.endObject();
}

void writeRecord(json::Writer& writer, const statusPauseRequest& record) {
  writer.beginObject();
  if (!record.ComponentID.empty()) writer.member("component_id", record.ComponentID);
  // Duration and reason are written without a condition, even when zero or empty; the component
  // alone is optional.
  writer.member("duration_seconds", record.Duration).member("reason", record.Reason).endObject();
}

}  // namespace tockwell::status
