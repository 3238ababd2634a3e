/*
 * Flushes before testing the stream, so a write error hidden by buffering still returns 1.
 */
#include "status/status_json.h"

namespace tockwell::status {

int writeStatusOutput(std::ostream& out, const Reporter& report, std::string_view text) {
  out << text;
  out.flush();
  if (!out) return report.fail("could not write status output", 1);
  return 0;
}

}  // namespace tockwell::status
