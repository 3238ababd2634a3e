/*
 * Runs one status subcommand from its words to an exit status. The words are parsed and checked in
 * full before the API settings are read or a request is sent. Every valid subcommand then fetches
 * the page list: list prints it, while the others resolve their target against it. pause and
 * resume also post a change, and its reply is decoded over the description just resolved. Usage
 * and settings errors return 2; failed requests and failed resolution return 1.
 */
#include "status/status_command.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "report/reporter.h"
#include "status/records.h"
#include "status/resolve.h"
#include "status/status_api.h"
#include "status/status_json.h"
#include "text/duration.h"
#include "text/help_word.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace tockwell::status {
namespace {

using namespace std::chrono_literals;

// Counted in bytes, so 1000 ASCII letters fit but 501 two-byte UTF-8 characters do not.
constexpr std::size_t kReasonLimit = 1000;

struct Parsed {
  std::string subcommand;
  std::string target;
  std::string pageFilter;
  bool json = false;
  std::chrono::seconds duration = 30min;
  std::string reason;
};

// A usage failure: the message reported, exit status 2.
int usage(const Reporter& report, std::string_view message) {
  return report.fail(message, 2);
}

// Both ends are allowed: 1m gives 60 and 24h gives 86400. A length of 90 seconds and 500
// milliseconds leaves a remainder and is refused, not rounded.
std::optional<std::chrono::seconds> pauseLength(const std::string& text) {
  const auto parsed = parseDuration(text);
  if (!parsed || *parsed < 1min || *parsed > 24h || *parsed % 1s != 0ns) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*parsed);
}

// Walks the words after the subcommand; returns the exit status of the first usage error.
std::optional<int> parseWords(const std::vector<std::string>& args, Parsed& parsed,
                              const Reporter& report) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--json") {
      parsed.json = true;
    } else if (word == "--page" || word == "--for" || word == "--reason") {
      if (i + 1 >= args.size()) return usage(report, "option requires a value");
      // The next word is the value whatever it looks like, so "--page --json" filters on "--json"
      // and leaves JSON output off. A repeated option overwrites the earlier value.
      const std::string& value = args[++i];
      if (word == "--page") {
        parsed.pageFilter = value;
      } else if (parsed.subcommand != "pause") {
        return usage(report, "--for and --reason apply only to pause");
      } else if (word == "--reason") {
        parsed.reason = value;
      } else if (const auto length = pauseLength(value)) {
        parsed.duration = *length;
      } else {
        return usage(report, "--for must be 1m through 24h, in whole seconds");
      }
    } else if (word.starts_with('-') || !parsed.target.empty()) {
      return usage(report, "expected one page or component; quote names with spaces");
    } else {
      parsed.target = word;
    }
  }
  return std::nullopt;
}

// Checks what needs all the words at once: list takes neither a target nor a page filter, and the
// other subcommands need a target that is more than white space. The trimmed text serves only for
// this test; the target itself goes on untrimmed, because it is matched byte for byte.
bool complete(const Parsed& parsed) {
  if (parsed.reason.size() > kReasonLimit) return false;
  if (parsed.subcommand == "list") return parsed.target.empty() && parsed.pageFilter.empty();
  return !utf8::trimWhiteSpace(parsed.target).empty();
}

std::string describeText(const match& found) {
  const statusDescription& d = found.description;
  std::string text = d.Page.Title + " (" + d.Page.ID + ") \u2014 " + d.Page.Visibility + ", " +
                     d.Page.PublicationState + "\n";
  if (!d.Page.Description.empty()) text += d.Page.Description + "\n";
  for (const statusComponentInfo& component : items(d.Components)) {
    // An empty found.component means the page itself is the target, and then all its components
    // are shown.
    if (!found.component.empty() && component.ID != found.component) continue;
    text += "  " + component.Name + " (" + component.ID + "): " + component.EffectiveStatus + "\n";
    // Sources and maintenance entries are flat lists for the whole page, joined to a component by
    // its ID. An entry whose ComponentID matches no component shown is not printed.
    for (const statusSourceInfo& source : items(d.Sources)) {
      if (source.ComponentID != component.ID) continue;
      text += "    service " + source.ServiceID +
              ": enabled=" + (source.Enabled ? "true" : "false") +
              ", minimum=" + source.MinimumSeverity +
              ", debounce=" + std::to_string(source.DebounceSeconds) + "s\n";
    }
    for (const statusMaintenanceInfo& entry : items(d.Maintenance)) {
      if (entry.ComponentID != component.ID) continue;
      text += "    paused service " + entry.ServiceID + " until " +
              formatRfc3339UtcSeconds(entry.EndsAt) + "\n";
    }
  }
  return text;
}

std::string listText(const statusPageList& list) {
  std::string text;
  for (const statusPageInfo& page : items(list.Pages)) {
    text +=
        page.ID + "\t" + page.Title + "\t" + page.Visibility + "\t" + page.PublicationState + "\n";
  }
  return text;
}

}  // namespace

int statusCommand(const std::vector<std::string>& args, World& world, http::Client& client,
                  std::ostream& out, std::ostream& err) {
  const Reporter report(err);
  // Answered before any setting is read, so help works without a token.
  if (args.empty() || (args.size() == 1 && isHelp(args[0]))) {
    out << statusHelpText();
    out.flush();
    return 0;
  }
  Parsed parsed;
  parsed.subcommand = args[0];
  if (parsed.subcommand != "list" && parsed.subcommand != "describe" &&
      parsed.subcommand != "pause" && parsed.subcommand != "resume") {
    return usage(report, "unknown status command; use 'tockwell status --help'");
  }
  if (const auto status = parseWords(args, parsed, report)) return *status;
  if (!complete(parsed))
    return usage(report, "invalid status command; use 'tockwell status --help'");

  Result<statusAPI> api = newStatusAPI(world, client);
  if (!api) return report.fail(api.error().text, 2);

  statusPageList list;
  if (Status listed = api->get(kPagesPath, list); !listed)
    return report.fail(listed.error().text, 1);
  if (parsed.subcommand == "list") {
    if (parsed.json) return statusJSON(out, report, list);
    out << listText(list);
    out.flush();
    return 0;
  }

  Result<match> resolved =
      resolveStatusTarget(*api, items(list.Pages), parsed.target, parsed.pageFilter);
  if (!resolved) return report.fail(resolved.error().text, 1);
  match& found = *resolved;

  // For describe this stays in its default, successful state, as nothing further is sent.
  Status changed;
  if (parsed.subcommand == "pause") {
    // The duration goes out as a count of seconds: without --for, the default 30min is sent as
    // 1800.
    const statusPauseRequest body{found.component, parsed.duration.count(), parsed.reason};
    // The path is a separate string built before the call, so decoding the reply into
    // found.description cannot disturb it. Fields the reply leaves out keep their resolved values.
    changed = api->post(pagePath(found.description.Page.ID, "pause"), body, found.description);
  } else if (parsed.subcommand == "resume") {
    const statusResumeRequest body{found.component};
    changed = api->post(pagePath(found.description.Page.ID, "resume"), body, found.description);
  }
  if (!changed) return report.fail(changed.error().text, 1);

  // JSON output carries the whole page description even when one component was the target; only
  // the text form narrows to it.
  if (parsed.json) return statusJSON(out, report, found.description);
  out << describeText(found);
  out.flush();
  return 0;
}

}  // namespace tockwell::status
