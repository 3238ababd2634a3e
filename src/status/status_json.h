// The --json output of the status command: any record as two-space-indented JSON and a line end.
#pragma once

#include <ostream>
#include <string_view>

#include "report/reporter.h"
#include "status/records.h"
#include "text/json_writer.h"

namespace tockwell::status {

// Writes text to out; when that fails, reports "could not write status output" and returns 1,
// else 0.
int writeStatusOutput(std::ostream& out, const Reporter& report, std::string_view text);

template <class Record>
int statusJSON(std::ostream& out, const Reporter& report, const Record& record) {
  json::Writer writer(2);
  writeRecord(writer, record);
  std::string text = writer.take();
  text += '\n';
  return writeStatusOutput(out, report, text);
}

}  // namespace tockwell::status
