// Placeholder until the tool runner lands.
#include "base/process.h"

namespace tockwell {

ToolOutput runTool(const std::string& tool, const std::vector<std::string>&, const std::string&) {
  return {"", Error{"cannot run " + tool}};
}

}  // namespace tockwell
