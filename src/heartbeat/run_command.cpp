// Placeholder until the run supervisor lands.
#include "heartbeat/run_command.h"

namespace tockwell::heartbeat {

int runCommand(const std::vector<std::string>&, EnvList, std::ostream&, http::Client&,
               std::ostream& err) {
  err << "tockwell: run is not available in this build\n";
  return 2;
}

}  // namespace tockwell::heartbeat
