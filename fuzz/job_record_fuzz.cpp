// Job records as job list, status and remove read them: any text gives a record or an error that
// names the job record, and a record written back reads back to the same text.
#include <string>

#include "fuzz_check.h"
#include "jobs/job_store.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace tockwell;
  const Result<jobs::installedJob> job = jobs::decodeJobRecord(fuzz::asText(data, size));
  if (!job) {
    FUZZ_CHECK(job.error().text.starts_with("invalid job record: "));
    return 0;
  }
  const std::string written = jobs::encodeJobRecord(*job);
  const Result<jobs::installedJob> again = jobs::decodeJobRecord(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(jobs::encodeJobRecord(*again) == written);
  return 0;
}
