/*
 * Turns the arguments of an install into a checked installedJob and a chosen URL source, and
 * separately reads the URL from such a source. parseJobInstall splits the arguments at the first
 * "--", fills the record from the options before it and passes it to checkRecord, which hands
 * Kubernetes jobs on to checkKubernetes. That step also writes defaults into the record, so its
 * fields are final only after the checks. Errors come back as values, and the first one found ends
 * the work. Parsing itself neither opens the URL file nor reads standard input.
 */
#include "jobs/install_options.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "heartbeat/config.h"
#include "jobs/job_store.h"
#include "system/env.h"
#include "system/files.h"
#include "system/path_rules.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace tockwell::jobs {
namespace {

// parseJobInstall consults this list before it looks for a value, so an unknown last option is
// reported as unknown, not as lacking a value. A name added here also needs a branch there, or its
// value is dropped silently.
constexpr std::array<std::string_view, 13> kOptions = {
    "--name",     "--scheduler",    "--schedule",   "--url-stdin",    "--url-file",
    "--context",  "--namespace",    "--image",      "--client-image", "--pull-secret",
    "--timezone", "--pod-security", "--run-as-user"};

constexpr std::string_view kRunAsUserMessage = "--run-as-user must be a positive numeric user ID";

bool hasLineBreakOrNul(std::string_view text) {
  // The explicit length keeps the NUL in the set; a view built from the literal alone would end
  // before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A signed 64-bit decimal with an optional sign; the error text names the value and the reason.
Result<std::int64_t> parseInt64(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const std::string syntax = "parsing " + quoteWord(text) + ": invalid syntax";
  if (digits.empty()) return Error{syntax};
  // Checking the digits first leaves overflow as the one reason for from_chars to fail: "12x" is a
  // syntax error, a 30-digit number is out of range.
  for (const char c : digits) {
    if (c < '0' || c > '9') return Error{syntax};
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative side reaches one further: "-9223372036854775808" has magnitude 2^63 and passes,
  // while the same digits without the sign fail.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (ec != std::errc() || end != digits.data() + digits.size() || magnitude > limit) {
    return Error{"parsing " + quoteWord(text) + ": value out of range"};
  }
  // Negating while still unsigned is defined even for 2^63, which has no positive int64
  // counterpart. A magnitude of 5 becomes 2^64 - 5, which converts to -5.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Letters are absent, so names such as MON and shorthands such as @daily do not pass.
bool isScheduleFieldChar(char c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '/' || c == ',' || c == '-';
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> whiteSpaceFields(std::string_view text) {
  std::vector<std::string_view> fields;
  // Holds npos between fields and the offset of the open field otherwise. For "0  5" it goes 0,
  // npos, 3, and the last field is pushed after the loop.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decodeAt(text, pos);
    // Undecodable bytes count as field content, so they reach isScheduleFieldChar and are refused
    // there instead of acting as separators.
    const bool space = d.valid && utf8::isWhiteSpace(d.codePoint);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

// The character rules match validKubernetesLabel, but the length cap is 43 instead of 63.
bool validKubernetesJobName(std::string_view name) {
  if (name.empty() || name.size() > 43 || name.front() == '-' || name.back() == '-') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool hasSpaceOrTab(std::string_view text) {
  return text.find_first_of(" \t") != std::string_view::npos;
}

Status checkKubernetes(installedJob& job) {
  if (!validKubernetesJobName(job.Name)) {
    return Error{"kubernetes job name must use at most 43 lowercase DNS characters"};
  }
  // One message covers missing and malformed values alike. A context may contain spaces or tabs;
  // the two image names may not.
  if (job.Context.empty() || !validKubernetesLabel(job.Namespace) || job.Image.empty() ||
      job.ClientImage.empty() || hasLineBreakOrNul(job.Context) || hasLineBreakOrNul(job.Image) ||
      hasLineBreakOrNul(job.ClientImage) || hasSpaceOrTab(job.Image) ||
      hasSpaceOrTab(job.ClientImage)) {
    return Error{"kubernetes requires --context, --namespace, --image, and --client-image"};
  }
  if (job.Timezone.empty()) job.Timezone = "UTC";
  if (!job.PullSecret.empty() && !validKubernetesLabel(job.PullSecret)) {
    return Error{"invalid Kubernetes image pull Secret name"};
  }
  if (hasLineBreakOrNul(job.Timezone)) return Error{"invalid timezone"};
  // The default must be in place before the tests below: an empty PodSecurity would fail the
  // first, and --run-as-user given alone passes the second because the value has become
  // "restricted".
  if (job.PodSecurity.empty()) job.PodSecurity = "restricted";
  if (job.PodSecurity != "restricted" && job.PodSecurity != "baseline") {
    return Error{"--pod-security must be \"restricted\" or \"baseline\""};
  }
  // Zero stands for an option not given; parseJobInstall refuses any user ID below 1.
  if (job.RunAsUser != 0 && job.PodSecurity != "restricted") {
    return Error{"--run-as-user applies only to --pod-security restricted"};
  }
  return {};
}

// The job executable is named by an absolute path of the system that runs it: a Linux image for
// Kubernetes, this host for cron and systemd. Windows, which refuses those two schedulers once the
// options are read, takes a path that is absolute by its own rules or by those of the systems that
// have them, so that such an install meets that refusal.
bool absoluteJobExecutable(const installedJob& job) {
  // front() needs a non-empty Command, which parseJobInstall ensures by requiring a word after
  // "--".
  const std::string& program = job.Command.front();
  const bool posix = isAbsolutePath(program, PathStyle::Posix);
  if (job.Scheduler == "kubernetes") return posix;
  return posix || isAbsolutePath(program);
}

// The scheduler is checked before the schedule and the executable because both of those tests
// choose their rules by it.
Status checkRecord(installedJob& job, bool urlChosen) {
  if (!validJobName(job.Name)) return Error{"name must use letters, digits, underscore or dash"};
  if (job.Scheduler != "cron" && job.Scheduler != "systemd" && job.Scheduler != "kubernetes") {
    return Error{"scheduler must be cron, systemd, or kubernetes"};
  }
  if (!urlChosen) return Error{"choose --url-stdin or --url-file"};
  if (!validSchedule(job.Scheduler, job.Schedule)) return Error{"invalid schedule"};
  for (const std::string& word : job.Command) {
    if (word.empty() || hasLineBreakOrNul(word)) {
      return Error{"command contains an empty or invalid argument"};
    }
  }
  if (!absoluteJobExecutable(job)) return Error{"use an absolute path to the job executable"};
  if (job.Scheduler == "kubernetes") return checkKubernetes(job);
  // A Kubernetes option on a cron or systemd job is refused, not ignored. An option given with an
  // empty value looks the same as one left out and passes.
  if (!job.Context.empty() || !job.Namespace.empty() || !job.Image.empty() ||
      !job.ClientImage.empty() || !job.PullSecret.empty() || !job.Timezone.empty() ||
      !job.PodSecurity.empty() || job.RunAsUser != 0) {
    return Error{"kubernetes options require --scheduler kubernetes"};
  }
  return {};
}

// The URL file is read once through the private-file reader, so the file read is the file examined
// and a FIFO cannot block the install.
Result<std::string> readURLFile(const std::string& path) {
  Result<std::string, PrivateFileError> data = readPrivateFile(path, heartbeat::kPingURLLimit);
  if (data) return std::move(data).value();
  if (data.error().kind == PrivateFileFailure::NotPrivate) {
    return Error{"URL source must be a private regular file"};
  }
  return Error{data.error().text};  // the system error, or "file exceeds input limit"
}

}  // namespace

Result<JobInstall> parseJobInstall(const std::vector<std::string>& args) {
  std::size_t separator = 0;
  while (separator < args.size() && args[separator] != "--") ++separator;
  // Covers both a missing "--", where separator equals args.size(), and one in last place with no
  // command behind it.
  if (separator + 1 >= args.size()) return Error{"use -- before a command"};

  installedJob job;
  std::optional<URLSource> urlSource;
  for (std::size_t i = 0; i < separator; ++i) {
    const std::string& option = args[i];
    if (option == "--url-stdin") {
      if (urlSource) return Error{"choose exactly one URL source"};
      urlSource = URLFromStandardInput{};
      continue;
    }
    bool known = false;
    for (const std::string_view name : kOptions) known = known || option == name;
    if (!known) return Error{"unknown option " + quoteWord(option)};
    // Whatever follows is taken as the value, even a word that looks like an option; only the
    // separator is not. A repeated option overwrites its earlier value, except that a second URL
    // source is an error.
    if (i + 1 == separator) return Error{option + " needs a value"};
    const std::string& value = args[++i];

    if (option == "--url-file") {
      if (urlSource) return Error{"choose exactly one URL source"};
      urlSource = URLFromFile{value};
    } else if (option == "--run-as-user") {
      Result<std::int64_t> uid = parseInt64(value);
      if (!uid) return Error{std::string(kRunAsUserMessage) + ": " + uid.error().text};
      if (*uid < 1) return Error{std::string(kRunAsUserMessage)};
      job.RunAsUser = *uid;
    } else if (option == "--name") {
      job.Name = value;
    } else if (option == "--scheduler") {
      job.Scheduler = value;
    } else if (option == "--schedule") {
      job.Schedule = value;
    } else if (option == "--context") {
      job.Context = value;
    } else if (option == "--namespace") {
      job.Namespace = value;
    } else if (option == "--image") {
      job.Image = value;
    } else if (option == "--client-image") {
      job.ClientImage = value;
    } else if (option == "--pull-secret") {
      job.PullSecret = value;
    } else if (option == "--timezone") {
      job.Timezone = value;
    } else if (option == "--pod-security") {
      job.PodSecurity = value;
    }
  }
  // Only the first "--" separates: "--name a -- /bin/x -- y" gives the command "/bin/x", "--",
  // "y".
  job.Command.assign(args.begin() + static_cast<std::ptrdiff_t>(separator) + 1, args.end());

  if (Status checked = checkRecord(job, urlSource.has_value()); !checked) return checked.error();
  // Dereferencing urlSource relies on checkRecord having failed when no source was chosen.
  return JobInstall{std::move(job), std::move(*urlSource)};
}

// A systemd schedule is only tested for being empty or holding a line break or NUL. The others
// need exactly five fields: "0 3 * * 1-5" passes, "0 3 * *" does not.
bool validSchedule(std::string_view scheduler, std::string_view schedule) {
  if (schedule.empty() || hasLineBreakOrNul(schedule)) return false;
  if (scheduler == "systemd") return true;
  const std::vector<std::string_view> fields = whiteSpaceFields(schedule);
  if (fields.size() != 5) return false;
  for (const std::string_view field : fields) {
    for (const char c : field) {
      if (!isScheduleFieldChar(c)) return false;
    }
  }
  return true;
}

bool validKubernetesLabel(std::string_view value) {
  if (value.empty() || value.size() > 63 || value.front() == '-' || value.back() == '-') {
    return false;
  }
  for (const char c : value) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The extra byte read from standard input lets the size test tell input of exactly the limit from
// longer input; readURLFile reports an overlong file itself.
Result<std::string> readJobURL(const URLSource& source, int stdinFd) {
  Result<std::string> raw =
      std::holds_alternative<URLFromFile>(source)
          ? readURLFile(std::get<URLFromFile>(source).path)
          : readDescriptor(stdinFd, "standard input", heartbeat::kPingURLLimit + 1);
  if (!raw) return raw.error();
  if (raw->size() > heartbeat::kPingURLLimit) return Error{"URL is too long"};
  // The first limit counts surrounding white space, the second only the URL that remains after
  // trimming.
  const std::string url(utf8::trimWhiteSpace(*raw));
  // The URL file keeps the URL and a newline, and runs read that file with the 4096-byte limit.
  if (url.size() > kJobURLLimit) return Error{"URL is too long"};
  // monitorURL takes environment entries, so the URL is wrapped as one to be judged by the rules
  // for that variable.
  if (!heartbeat::monitorURL({"TOCKWELL_HEARTBEAT_URL=" + url})) return Error{"invalid ping URL"};
  return url;
}

}  // namespace tockwell::jobs
