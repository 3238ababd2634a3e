/*
 * Checks the words after "log" and sends one event message. Argument shape, run ID, message and
 * configuration are checked in that order, and postNote is reached only when all of them pass. Bad
 * input or configuration gives 2, a failed check-in 1 and a recorded message 0.
 */
#include "heartbeat/log_command.h"

#include "heartbeat/checkin.h"
#include "heartbeat/config.h"
#include "note/note.h"
#include "report/reporter.h"
#include "text/help_word.h"
#include "text/uuid.h"

namespace tockwell::heartbeat {

std::string_view logHelpText() {
  return "Usage: tockwell log --run-id UUID --text TEXT | --json JSON\n"
         "\n"
         "Uses TOCKWELL_HEARTBEAT_URL or TOCKWELL_HEARTBEAT_CONFIG for this monitor; copy the run "
         "ID from the run details.\n"
         "Appends one diagnostic event message without changing the run outcome or the monitor "
         "state.\n"
         "Each message is limited to 4096 bytes, and a run accepts at most 20 messages.\n"
         "JSON accepts a string or a nonempty object.\n";
}

int logCommand(const std::vector<std::string>& args, World& world, http::Client& client,
               std::ostream& out, std::ostream& err) {
  const Reporter report(err);
  if (args.size() == 1 && isHelp(args[0])) {
    out << logHelpText();
    out.flush();
    return 0;
  }
  // The options are matched by position, so "--text" placed before "--run-id" gets the usage text.
  if (args.size() != 4 || args[0] != "--run-id" || (args[2] != "--text" && args[2] != "--json")) {
    err << logHelpText();
    err.flush();
    return 2;
  }
  const std::optional<Uuid> runID = parseUuid(args[1]);
  if (!runID) {
    report.say("run ID must be a UUID");
    return 2;
  }
  const std::string_view media = args[2] == "--json" ? "application/json" : "text/plain";
  const auto [note, invalid] = parseClientNote(args[3], media);
  // A null invalid means the note was accepted.
  if (invalid != nullptr) {
    report.say(
        "invalid event message; use nonempty text, a JSON string or object, at most "
        "4096 bytes");
    return 2;
  }
  const Result<Url> pingURL = monitorURL(world.environment());
  if (!pingURL) {
    report.say("heartbeat configuration is invalid: " + pingURL.error().text);
    return 2;
  }
  // Protocol and timings keep their defaults, so TOCKWELL_HEARTBEAT_PROTOCOL has no effect here.
  const Monitor monitor{world, client, *pingURL};
  // Sends the parsed ID formatted anew, not the word as typed. The error's own text is dropped, so
  // transport failures and refusals print the same message.
  if (!postNote(monitor, formatUuid(*runID), note.body, note.media)) {
    report.say("event message check-in failed");
    return 1;
  }
  out << "Event message recorded.\n";
  out.flush();
  return 0;
}

}  // namespace tockwell::heartbeat
