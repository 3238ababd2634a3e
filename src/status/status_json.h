// The --json output of the status command: any record as two-space-indented JSON and a line end.
#pragma once

#include <ostream>
#include <string_view>

#include "status/records.h"
#include "text/json_writer.h"

namespace tockwell::status {

// Writes text to out; when that fails, reports "could not write status output" on err and
// returns 1, else 0.
int writeStatusOutput(std::ostream& out, std::ostream& err, std::string_view text);

template <class Record>
int statusJSON(std::ostream& out, std::ostream& err, const Record& record) {
  json::Writer writer(2);
  writeRecord(writer, record);
  std::string text = writer.take();
  text += '\n';
  return writeStatusOutput(out, err, text);
}

}  // namespace tockwell::status
