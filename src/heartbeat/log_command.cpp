// Placeholder until the log command lands.
#include "heartbeat/log_command.h"

namespace tockwell::heartbeat {

std::string_view logHelpText() {
  return "Usage: tockwell log --run-id UUID --text TEXT | --json JSON\n";
}

int logCommand(const std::vector<std::string>&, EnvList, std::ostream&, http::Client&,
               std::ostream& err) {
  err << logHelpText();
  return 2;
}

}  // namespace tockwell::heartbeat
