// The JSON records of the status-page API. Lists are optional so that a list the service left out
// or sent as null is told apart from an empty one (written back as null and [] respectively).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"
#include "text/json_writer.h"
#include "text/rfc3339.h"

namespace tockwell::status {

template <class T>
using List = std::optional<std::vector<T>>;

// The elements of a list, none when it is absent.
template <class T>
const std::vector<T>& items(const List<T>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

struct statusPageInfo {
  std::string ID;
  std::string Title;
  std::string Description;
  std::string Visibility;
  std::string PublicationState;
};

struct statusComponentInfo {
  std::string ID;
  std::string Name;
  std::string EffectiveStatus;
};

struct statusSourceInfo {
  std::string ComponentID;
  std::string ServiceID;
  bool Enabled = false;
  std::string MinimumSeverity;
  std::int64_t DebounceSeconds = 0;
};

struct statusMaintenanceInfo {
  std::string ID;
  std::string ComponentID;
  std::string ServiceID;
  Time StartsAt;
  Time EndsAt;
};

struct statusDescription {
  statusPageInfo Page;
  List<statusComponentInfo> Components;
  List<statusSourceInfo> Sources;
  List<statusMaintenanceInfo> Maintenance;
};

struct statusPageList {
  List<statusPageInfo> Pages;
};

struct statusResumeRequest {
  std::string ComponentID;  // left out when empty
};

struct statusPauseRequest {
  std::string ComponentID;  // left out when empty
  std::int64_t Duration = 0;
  std::string Reason;
};

// Reading replies. Members match fields by key, exactly or else ignoring ASCII letter case; unknown
// members are ignored; absent members and null leave a field as it was, except that null empties a
// list. Decoding goes over whatever the destination already holds. The error text names what was
// wrong, for tests; callers replace it with their own message.
using Json = nlohmann::ordered_json;
Status decodeRecord(const Json& json, statusPageInfo& into);
Status decodeRecord(const Json& json, statusComponentInfo& into);
Status decodeRecord(const Json& json, statusSourceInfo& into);
Status decodeRecord(const Json& json, statusMaintenanceInfo& into);
Status decodeRecord(const Json& json, statusDescription& into);
Status decodeRecord(const Json& json, statusPageList& into);

// Writing records, members in declaration order.
void writeRecord(json::Writer& writer, const statusPageInfo& record);
void writeRecord(json::Writer& writer, const statusComponentInfo& record);
void writeRecord(json::Writer& writer, const statusSourceInfo& record);
void writeRecord(json::Writer& writer, const statusMaintenanceInfo& record);
void writeRecord(json::Writer& writer, const statusDescription& record);
void writeRecord(json::Writer& writer, const statusPageList& record);
void writeRecord(json::Writer& writer, const statusResumeRequest& record);
void writeRecord(json::Writer& writer, const statusPauseRequest& record);

}  // namespace tockwell::status
