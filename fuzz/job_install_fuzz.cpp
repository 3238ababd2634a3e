// `job install` word lists: the input split at NUL bytes into words. Every outcome is one of the
// fixed messages, and an accepted record holds every invariant the schedulers rely on.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "jobs/install_options.h"

namespace {

using namespace tockwell;
using namespace tockwell::jobs;

// Messages compared as whole texts; those that quote a word of the input are matched in
// isKnownMessage. The size must equal the number of entries: a larger one would leave empty views
// at the end, and an empty error message would then pass as known.
constexpr std::array<std::string_view, 16> kFixedMessages = {
    "use -- before a command",
    "choose exactly one URL source",
    "--run-as-user must be a positive numeric user ID",
    "name must use letters, digits, underscore or dash",
    "scheduler must be cron, systemd, or kubernetes",
    "choose --url-stdin or --url-file",
    "invalid schedule",
    "command contains an empty or invalid argument",
    "use an absolute path to the job executable",
    "kubernetes job name must use at most 43 lowercase DNS characters",
    "kubernetes requires --context, --namespace, --image, and --client-image",
    "invalid Kubernetes image pull Secret name",
    "invalid timezone",
    "--pod-security must be \"restricted\" or \"baseline\"",
    "--run-as-user applies only to --pod-security restricted",
    "kubernetes options require --scheduler kubernetes"};

bool isKnownMessage(const std::string& text) {
  if (std::find(kFixedMessages.begin(), kFixedMessages.end(), text) != kFixedMessages.end()) {
    return true;
  }
  // These messages carry input text, so only their fixed start or end can be compared.
  return text.starts_with("unknown option \"") || text.ends_with(" needs a value") ||
         text.starts_with("--run-as-user must be a positive numeric user ID: ");
}

bool lineSafe(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // stop before it and look for line breaks only.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool inRange(char c, char low, char high) {
  return c >= low && c <= high;
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = inRange(c, 'a', 'z') || inRange(c, 'A', 'Z') || inRange(c, '0', '9');
    // Dash and underscore are refused only in first place: "a-" passes, "-a" does not.
    if (!alnum && (i == 0 || (c != '_' && c != '-'))) return false;
  }
  return true;
}

bool dnsLabel(std::string_view text, std::size_t limit) {
  if (text.empty() || text.size() > limit || text.front() == '-' || text.back() == '-')
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return inRange(c, 'a', 'z') || inRange(c, '0', '9') || c == '-';
  });
}

void checkRecord(const std::vector<std::string>& words, const JobInstall& install) {
  const installedJob& job = install.job;
  FUZZ_CHECK(validName(job.Name));
  FUZZ_CHECK(job.Scheduler == "cron" || job.Scheduler == "systemd" ||
             job.Scheduler == "kubernetes");
  // A URL file is a path the words gave.
  if (const auto* file = std::get_if<URLFromFile>(&install.urlSource)) {
    // The path must equal a whole word, so a parser that cut it out of a joined option and value
    // would abort here.
    FUZZ_CHECK(std::find(words.begin(), words.end(), file->path) != words.end());
  }
  FUZZ_CHECK(!job.Schedule.empty() && lineSafe(job.Schedule));

  // The command is every word after the first "--", unchanged.
  const auto separator = std::find(words.begin(), words.end(), "--");
  // Must come before the next check, which steps one past the separator and so needs it to exist.
  FUZZ_CHECK(separator != words.end());
  // With both ends given, std::equal compares lengths too, so a dropped or added word fails. A
  // later "--" belongs to the command: "--", "/b", "--", "c" must give "/b", "--", "c".
  FUZZ_CHECK(std::equal(separator + 1, words.end(), job.Command.begin(), job.Command.end()));
  FUZZ_CHECK(!job.Command.empty() && job.Command.front().starts_with('/'));
  for (const std::string& word : job.Command) FUZZ_CHECK(!word.empty() && lineSafe(word));

  // Other schedulers must leave these fields at their empty or zero values, and they skip the
  // stricter name rule below: "Job_1" is valid for cron but is no DNS label.
  if (job.Scheduler != "kubernetes") {
    FUZZ_CHECK(job.Context.empty() && job.Namespace.empty() && job.Image.empty() &&
               job.ClientImage.empty() && job.PullSecret.empty() && job.Timezone.empty() &&
               job.PodSecurity.empty() && job.RunAsUser == 0);
    return;
  }
  FUZZ_CHECK(dnsLabel(job.Name, 43));
  FUZZ_CHECK(dnsLabel(job.Namespace, 63));
  FUZZ_CHECK(job.PullSecret.empty() || dnsLabel(job.PullSecret, 63));
  FUZZ_CHECK(!job.Context.empty() && lineSafe(job.Context));
  for (const std::string* image : {&job.Image, &job.ClientImage}) {
    FUZZ_CHECK(!image->empty() && lineSafe(*image));
    FUZZ_CHECK(image->find_first_of(" \t") == std::string::npos);
  }
  FUZZ_CHECK(!job.Timezone.empty() && lineSafe(job.Timezone));
  FUZZ_CHECK(job.PodSecurity == "restricted" || job.PodSecurity == "baseline");
  FUZZ_CHECK(job.RunAsUser >= 0);
  // Zero passes with either level; 1000 passes with "restricted" and aborts with "baseline".
  FUZZ_CHECK(job.RunAsUser == 0 || job.PodSecurity == "restricted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::vector<std::string> words;
  std::string_view rest = fuzz::asText(data, size);
  while (true) {
    const std::size_t nul = rest.find('\0');
    // Without a NUL left, substr takes the whole rest as the last word. Empty input thus gives one
    // empty word, and a trailing NUL adds one.
    words.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  const Result<JobInstall> parsed = parseJobInstall(words);
  if (!parsed) {
    FUZZ_CHECK(isKnownMessage(parsed.error().text));
    return 0;
  }
  checkRecord(words, *parsed);
  return 0;
}
