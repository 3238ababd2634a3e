/*
 * Holds the help text of the status command as one constant and hands it out without building
 * anything at run time.
 */
#include "status/status_api.h"
#include "status/status_command.h"

namespace tockwell::status {
namespace {

// The compiler joins these adjacent literals, so a piece without "\n" continues on the next one,
// as the pause usage line does. The default origin is spliced in the same way, which is why the
// macro is used: it must expand to a string literal, and the constant kDefaultAPIOrigin could not
// stand here. The 30 minute default and the 1m to 24h range are written out by hand and must be
// changed together with Parsed::duration and pauseLength in status_command.cpp.
constexpr std::string_view kStatusHelp =
    "Manage status pages and planned component maintenance.\n"
    "\n"
    "Usage:\n"
    "  tockwell status list [--json]\n"
    "  tockwell status describe PAGE_OR_COMPONENT [--page PAGE] [--json]\n"
    "  tockwell status pause PAGE_OR_COMPONENT [--page PAGE] [--for 30m] [--reason TEXT] "
    "[--json]\n"
    "  tockwell status resume PAGE_OR_COMPONENT [--page PAGE] [--json]\n"
    "\n"
    "PAGE_OR_COMPONENT is an exact page title or component name, or its UUID; quote\n"
    "names with spaces. Use --page to pick the page that holds a component; ambiguous\n"
    "names are refused. pause starts planned maintenance on the linked services of the\n"
    "selected component, or of every mapped component when the target is a page.\n"
    "Monitoring resumes automatically when the interval ends, or earlier with resume.\n"
    "Services shared with other components are paused too. Maintenance is recorded\n"
    "separately from outage time, and the page stays online. The default duration is\n"
    "30 minutes; --for accepts 1m through 24h. describe shows status, source mappings\n"
    "and current maintenance; --json emits the same information as JSON. These\n"
    "commands never start a local job.\n"
    "\n"
    "Authentication:\n"
    "  TOCKWELL_API_URL         API origin (default: " TOCKWELL_DEFAULT_API_ORIGIN
    ").\n"
    "  TOCKWELL_API_TOKEN       Tenant API key or authorized tenant session token.\n"
    "  TOCKWELL_API_TOKEN_FILE  Alternative private (0600) regular token file.\n"
    "Use one token source, and never put a token in a command-line argument.\n"
    "Read commands need the permission status-pages:read; pause and resume also need\n"
    "status-pages:manage and config:manage. Publishing a page is not a command of this\n"
    "program; an API key with status-pages:manage can publish through the API.\n"
    "\n"
    "Examples:\n"
    "  tockwell status describe \"Customer API\" --page \"Service status\"\n"
    "  tockwell status pause \"Customer API\" --page \"Service status\" --for 20m --reason "
    "\"Reboot\"\n"
    "  tockwell status resume \"Customer API\" --page \"Service status\"\n";

}  // namespace

// The view points at a literal with static storage, so callers may keep it for the life of the
// program.
std::string_view statusHelpText() {
  return kStatusHelp;
}

}  // namespace tockwell::status
