// Status API replies, read as the status command reads them: the body decoded as JSON, then read
// into a page list and into a page description, fresh and over an earlier reply. A decoded record
// written as the --json output shows it must decode back to a record that writes the same.
#include <string>

#include "fuzz_check.h"
#include "status/records.h"
#include "text/json_decode.h"
#include "text/json_writer.h"

namespace {

using namespace tockwell;
using namespace tockwell::status;

template <class Record>
std::string written(const Record& record, int indent) {
  json::Writer writer(indent);
  writeRecord(writer, record);
  return writer.take();
}

template <class Record>
void checkRoundTrip(const Record& record) {
  for (const int indent : {0, 2}) {
    const std::string text = written(record, indent);
    const Result<Json> reparsed = json::decodeOrderedTree(text);
    FUZZ_CHECK(reparsed.ok());
    Record again{};
    FUZZ_CHECK(decodeRecord(*reparsed, again).ok());
    FUZZ_CHECK(written(again, indent) == text);
  }
}

template <class Record>
void decodeAndCheck(const Json& reply, Record& previous) {
  Record fresh{};
  if (decodeRecord(reply, fresh).ok()) checkRoundTrip(fresh);
  // Over an earlier reply, as a pause or resume reply goes over the describe reply.
  if (decodeRecord(reply, previous).ok()) checkRoundTrip(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = fuzz::asText(data, size);
  const Result<Json> decoded = json::decodeOrderedTree(body);
  if (!decoded) return 0;
  const Json& reply = *decoded;

  statusPageList pages;
  pages.Pages = std::vector<statusPageInfo>{{"p", "Title", "", "public", "published"}};
  decodeAndCheck(reply, pages);

  statusDescription description;
  description.Page.ID = "p";
  description.Components = std::vector<statusComponentInfo>{{"c", "Name", "operational"}};
  description.Maintenance = std::vector<statusMaintenanceInfo>(1);
  decodeAndCheck(reply, description);
  return 0;
}
