/*
 * Parses the run command line, reports the start, runs the command under supervision and reports
 * how it ended. Bad options, bad configuration or a missing run ID end it with 2 before the start
 * is reported. From then on a failed check-in is only reported on standard error: it neither stops
 * the command nor changes the exit code. Whether the start failed is carried through to the
 * terminal ping, along with the local run ID.
 */
#include "heartbeat/run_command.h"

#include <string_view>

#include "heartbeat/config.h"
#include "heartbeat/output_sink.h"
#include "heartbeat/run_context.h"
#include "heartbeat/supervised_command.h"
#include "heartbeat/terminal_ping.h"
#include "note/note.h"
#include "report/reporter.h"
#include "system/broken_pipes.h"
#include "system/descriptor_list.h"

namespace tockwell::heartbeat {
namespace {

// Bounds the user's messages and the execution note together. The refusal text in parseRunOptions
// spells the number out, so both must change together.
constexpr std::size_t kMessagesPerRun = 20;

constexpr std::string_view kRunUsage =
    "Usage: tockwell run [--protocol=native|cronitor] [--message=TEXT] [--json=JSON] -- "
    "<command> [args...]\nRun 'tockwell help run' for instructions.";

void printUsage(const Reporter& report) {
  report.stream() << kRunUsage << '\n';
  report.stream().flush();
}

struct RunOptions {
  Protocol protocol = Protocol::Native;
  std::vector<clientNote> notes;
  std::vector<std::string> words;
};

// Reads the options before "--" and the command after it; prints the usage error and returns
// nothing when the command line is not a run.
std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, const EnvList& env,
                                          const Reporter& report) {
  RunOptions options;
  // The environment supplies the default and a later --protocol option replaces it. The name is
  // checked only after the loop, so a bad value in the environment does no harm when an option
  // overrides it.
  std::string protocol = protocolFromEnvironment(env);
  // Index 0 is the word "run". When the loop stops at "--", next is the index of the command's
  // first word.
  std::size_t next = 1;
  bool separated = false;
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    if (arg == "--") {
      separated = true;
      ++next;
      break;
    }
    // Both are views: text points into the argument held by args, which outlives this pass of the
    // loop.
    std::string_view text;
    std::string_view media;
    if (arg.starts_with("--protocol=")) {
      protocol = arg.substr(std::string_view("--protocol=").size());
      continue;
    }
    if (arg.starts_with("--message=")) {
      text = std::string_view(arg).substr(std::string_view("--message=").size());
      media = "text/plain";
    } else if (arg.starts_with("--json=")) {
      text = std::string_view(arg).substr(std::string_view("--json=").size());
      media = "application/json";
    } else {
      report.say("unknown run option; run 'tockwell help run'");
      return std::nullopt;
    }
    auto [note, invalid] = parseClientNote(text, media);
    // The count is tested before the note is added, so the 20th message is accepted and the 21st
    // refused.
    if (invalid != nullptr || options.notes.size() >= kMessagesPerRun) {
      report.say("invalid event message (maximum 4096 bytes, 20 per run)");
      return std::nullopt;
    }
    options.notes.push_back(std::move(note));
  }
  const std::optional<Protocol> known = protocolNamed(protocol);
  // The order matters: "run --" leaves next equal to args.size(), and that must be ruled out
  // before args[next] is read.
  if (!known || !separated || next >= args.size() || args[next].empty()) {
    printUsage(report);
    return std::nullopt;
  }
  options.protocol = *known;
  // Words after the separator are copied unparsed, so a --json= meant for the command reaches it
  // untouched.
  options.words.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return options;
}

// Sends the start once and posts the event messages under the run it confirmed, adding the
// execution note when the service named the run. Whatever happens here, the command runs; returns
// whether the start failed.
bool reportStart(const Monitor& monitor, const std::string& localRunID, RunOptions& options,
                 const Reporter& report) {
  const CheckinResult<std::string> start =
      pingContext({}, monitor, Transition::start(), localRunID, "");
  const bool startFailed = !start.ok();
  const std::string startRunID = startFailed ? std::string() : *start;
  std::vector<clientNote>& notes = options.notes;
  // With 19 messages the execution note becomes the twentieth; with 20 it is left out, and the
  // user's messages take precedence.
  if (!startRunID.empty() && notes.size() < kMessagesPerRun) {
    ExecutionNote note = executionNote(options.words);
    notes.push_back(clientNote{std::move(note.body), std::move(note.media)});
  }
  std::string messageRunID = startRunID;
  // A native start that succeeded without naming a run falls back to the local ID. Under another
  // protocol the ID stays empty and the notes are dropped below.
  if (messageRunID.empty() && monitor.protocol == Protocol::Native) messageRunID = localRunID;
  // The ID alone proves nothing, because a failed native start has just been given the local one
  // too.
  const bool confirmed = !startFailed && !messageRunID.empty();
  if (!confirmed && !notes.empty()) {
    report.say("event messages could not be submitted because start was not confirmed");
    notes.clear();
  }
  for (const clientNote& note : notes) {
    // A failed note does not stop the loop; the remaining ones are still posted.
    if (!postNote(monitor, messageRunID, note.body, note.media)) {
      report.say("event message check-in failed");
    }
  }
  if (startFailed) report.say("start check-in failed; running the command anyway");
  return startFailed;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, World& world, http::Client& client,
               const StandardStreams& streams, const CheckinTimings& timings) {
  const Reporter report(streams.err);
  const EnvList& env = world.environment();
  const IgnoreBrokenPipes ignoreBrokenPipes;
  // What the command may inherit besides its streams: what this process was given, nothing it
  // opens itself from here on (its connection to the service above all).
  const DescriptorList inherited = inheritableDescriptors();

  std::optional<RunOptions> options = parseRunOptions(args, env, report);
  if (!options) return 2;

  Result<Url> pingURL = monitorURL(env);
  if (!pingURL) {
    report.say("heartbeat configuration is invalid: " + pingURL.error().text);
    return 2;
  }
  Result<std::string> localRunID = newRunID();
  if (!localRunID) {
    report.say("could not generate a run ID");
    return 2;
  }
  // The URL is moved into the monitor, so pingURL must not be read after this.
  const Monitor monitor{world, client, std::move(*pingURL), options->protocol, timings};

  const bool startFailed = reportStart(monitor, *localRunID, *options, report);

  // The command's output goes to the same destinations after what the client wrote there.
  streams.out.flush();
  streams.err.flush();
  // Filled while the command is supervised, and read only after superviseCommand has joined its
  // copier threads.
  boundedTail tail;
  Result<int> exitCode =
      superviseCommand(world, options->words, withoutClientSecrets(env), inherited,
                       streams.commandOut, streams.commandErr, tail, report);
  if (!exitCode) {
    report.say("could not start the command: " + exitCode.error().text);
    // No output exists in this case, so the error text takes the place of the tail. 127 is the
    // status shells use for a command that was not found.
    if (!terminalPing(monitor, Transition::exited(127), *localRunID,
                      "Could not start command: " + exitCode.error().text, startFailed)) {
      report.say("failure check-in failed");
    }
    return 127;
  }

  if (!terminalPing(monitor, Transition::exited(*exitCode), *localRunID, tail.bytes(),
                    startFailed)) {
    report.say("terminal check-in failed");
  }
  return *exitCode;
}

}  // namespace tockwell::heartbeat
