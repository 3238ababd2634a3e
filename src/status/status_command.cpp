// Placeholder until the status command lands.
#include "status/status_command.h"

namespace tockwell::status {

std::string_view statusHelpText() {
  return "Usage: tockwell status list\n";
}

int statusCommand(const std::vector<std::string>&, EnvList, std::ostream&, http::Client&,
                  std::ostream& err) {
  err << statusHelpText();
  return 2;
}

}  // namespace tockwell::status
