// The crontab rewrite of a cron job, over arbitrary tables. Input: one byte choosing install ('r'
// for removal, anything else installs), then the job name, the schedule and the runner script's
// path separated by NUL bytes, then the crontab text (which may hold NUL bytes itself).
// Properties: every other non-empty line is kept byte for byte and in order, exactly one line
// belongs to the job after an install (none after a removal), and a second identical rewrite
// changes nothing.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "jobs/cron.h"
#include "jobs/install_options.h"
#include "jobs/job_store.h"

namespace {

using namespace tockwell;
using namespace tockwell::jobs;

// The table's lines, its final line end not opening another line.
std::vector<std::string> lines(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> out;
  std::string current;
  for (const char c : text) {
    if (c == '\n') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  return out;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input = fuzz::asText(data, size);
  if (input.empty()) return 0;
  const bool remove = input.front() == 'r';
  input.remove_prefix(1);

  std::string_view fields[3];
  for (std::string_view& field : fields) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    field = input.substr(0, nul);
    input.remove_prefix(nul + 1);
  }
  const std::string_view name = fields[0];
  const std::string_view schedule = remove ? "" : fields[1];
  const std::string runScript = remove ? "" : std::string(fields[2]);
  const std::string_view crontab = input;
  // The job commands only ever pass names and schedules that install validated, and a runner
  // script path under an absolute job root; setCronJob refuses a path with a line break.
  if (!validJobName(name)) return 0;
  if (!remove && (!validSchedule("cron", schedule) || !runScript.starts_with('/') ||
                  runScript.find('\n') != std::string::npos)) {
    return 0;
  }

  const std::optional<std::string> table =
      rewriteCrontab(crontab, name, schedule, runScript, remove);
  if (!table) {
    FUZZ_CHECK(remove && crontab.empty());
    return 0;
  }
  FUZZ_CHECK(!table->empty() && table->back() == '\n');

  const std::string marker = "# tockwell-job:" + std::string(name);
  std::vector<std::string> others;
  for (const std::string& line : lines(crontab)) {
    if (!line.empty() && !endsWith(line, marker)) others.push_back(line);
  }
  std::vector<std::string> result = lines(*table);
  if (others.empty() && remove) {
    FUZZ_CHECK(*table == "\n");
    return 0;
  }
  if (!remove) {
    FUZZ_CHECK(!result.empty() && result.back() == cronLine(name, schedule, runScript));
    FUZZ_CHECK(endsWith(result.back(), marker));
    result.pop_back();
  }
  FUZZ_CHECK(result == others);
  for (const std::string& line : result) FUZZ_CHECK(!isCronLineOf(line, name));

  const std::optional<std::string> twice =
      rewriteCrontab(*table, name, schedule, runScript, remove);
  FUZZ_CHECK(twice.has_value() && *twice == *table);
  return 0;
}
