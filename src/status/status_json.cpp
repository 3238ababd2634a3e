/*
 * Writes finished text and turns a failed write into exit status 1.
 */
#include "status/status_json.h"

namespace tockwell::status {

int writeStatusOutput(std::ostream& out, std::ostream& err, std::string_view text) {
  out << text;
  // Flushing first brings out errors that buffering would hide from the check.
  out.flush();
  if (!out) {
    err << "tockwell: could not write status output\n";
    err.flush();
    return 1;
  }
  return 0;
}

}  // namespace tockwell::status
