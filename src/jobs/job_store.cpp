/*
 * Maps a job name to its directory and turns job records and runner scripts into exact text. Paths
 * build up in steps: configBase picks the base, jobRoot insists that it is absolute and adds the
 * fixed part, and jobDir adds a checked name. Nothing here writes a file: encodeJobRecord and
 * runnerScript return text for the caller to store. The encoder and decodeJobRecord each spell out
 * the record's keys, so a new field needs an entry in both.
 */
#include "jobs/job_store.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "jobs/job_platform.h"
#include "system/env.h"
#include "system/files.h"
#include "system/path_rules.h"
#include "text/json_decode.h"
#include "text/json_record.h"
#include "text/json_writer.h"

namespace tockwell::jobs {
namespace {

// Fixed ranges instead of std::isalnum, which depends on the locale and is undefined for negative
// char values.
bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Path texts are UTF-8 on every platform; Windows paths hold wide characters.
std::filesystem::path toPath(std::string_view text) {
#ifdef _WIN32
  // The u8string marks the bytes as UTF-8; plain char text would be converted from the system code
  // page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

std::string fromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

}  // namespace

bool validJobName(std::string_view name) {
  // The empty test must come first, because name[0] may not be read from an empty view. "a-b"
  // passes, while "-a" fails on its first character and so cannot look like an option.
  if (name.empty() || name.size() > 64 || !isAsciiAlnum(name[0])) return false;
  for (const char c : name) {
    if (!isAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string joinPath(std::string_view base, std::string_view tail) {
  // The tail must be relative: std::filesystem lets an absolute right side replace the left, so on
  // POSIX "/a" joined with "/b" would give "/b".
  std::filesystem::path joined = (toPath(base) / toPath(tail)).lexically_normal();
  // A trailing separator leaves an empty last element; a root ("/", "C:\") keeps its own.
  while (joined.has_relative_path() && joined.filename().empty()) joined = joined.parent_path();
  std::string text = fromPath(joined);
  // The normal form of the Windows standard library folds the two separators that open a share
  // ("\\server\share") into one.
  if (kNativePathStyle == PathStyle::Windows && isSharePath(base) && !isSharePath(text)) {
    text.insert(0, 1, '\\');
  }
  return text;
}

Result<std::string> configBase(const EnvList& env) {
  const std::optional<std::string> config = lookupEnv(env, "XDG_CONFIG_HOME");
  if (config && !config->empty()) return *config;
  return defaultConfigBase(env);
}

Result<std::string> jobRoot(const EnvList& env) {
  Result<std::string> base = configBase(env);
  if (!base) return base.error();
  // A relative base would depend on the working directory, so the same job could be found from one
  // directory and missing from another.
  if (!isAbsolutePath(*base)) return Error{"config directory must be absolute"};
  return joinPath(*base, "tockwell/jobs");
}

Status checkJobTree(const EnvList& env) {
  // Starts from configBase rather than jobRoot because each level is checked: for the base
  // "/h/.config" also "/h/.config/tockwell" and "/h/.config/tockwell/jobs".
  Result<std::string> base = configBase(env);
  if (!base) return base.error();
  if (!isAbsolutePath(*base)) return Error{"config directory must be absolute"};
  for (const std::string& dir :
       {*base, joinPath(*base, "tockwell"), joinPath(*base, "tockwell/jobs")}) {
    if (Status safe = checkSafeDirectory(dir); !safe) return safe;
  }
  return {};
}

Result<std::string> jobDir(const EnvList& env, std::string_view name) {
  // Must precede the join. joinPath resolves "..", so that name would otherwise yield the
  // "tockwell" directory above the root.
  if (!validJobName(name)) return Error{"invalid job name"};
  Result<std::string> root = jobRoot(env);
  if (!root) return root.error();
  return joinPath(*root, name);
}

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single-quoted shell string cannot contain a quote, so it is closed, an escaped quote is
      // added and it is opened again: it's becomes 'it'\''s'. Empty text gives '', which keeps an
      // empty argument as a word.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string encodeJobRecord(const installedJob& job) {
  json::Writer writer(2);
  writer.beginObject();
  writer.member("name", job.Name);
  writer.member("scheduler", job.Scheduler);
  writer.member("schedule", job.Schedule);
  writer.member("command", job.Command);
  // Leaving a key out loses nothing, since decoding starts from a fresh record whose default is
  // the same empty text.
  const auto optional = [&writer](std::string_view key, const std::string& value) {
    if (!value.empty()) writer.member(key, value);
  };
  optional("context", job.Context);
  optional("namespace", job.Namespace);
  optional("image", job.Image);
  optional("client_image", job.ClientImage);
  optional("pull_secret", job.PullSecret);
  optional("timezone", job.Timezone);
  optional("pod_security", job.PodSecurity);
  if (job.RunAsUser != 0) writer.member("run_as_user", job.RunAsUser);
  writer.endObject();
  return writer.take() + "\n";
}

Result<installedJob> decodeJobRecord(std::string_view text) {
  Result<json::Record> decoded = json::decodeOrderedTree(text);
  if (!decoded) return Error{"invalid job record: " + decoded.error().text};
  installedJob job;
  const Result<void, json::FieldError> fields = json::decodeFields(
      *decoded,
      {json::textField("name", job.Name), json::textField("scheduler", job.Scheduler),
       json::textField("schedule", job.Schedule), json::wordsField("command", job.Command),
       json::textField("context", job.Context), json::textField("namespace", job.Namespace),
       json::textField("image", job.Image), json::textField("client_image", job.ClientImage),
       json::textField("pull_secret", job.PullSecret), json::textField("timezone", job.Timezone),
       json::textField("pod_security", job.PodSecurity),
       json::integerField("run_as_user", job.RunAsUser)});
  if (!fields) {
    const json::FieldError& error = fields.error();
    // Without a key the error does not concern a single field, so its text is passed on whole.
    if (error.key.empty()) return Error{"invalid job record: " + error.text};
    // "expected a string" reads as: "name" must be a string.
    const std::string_view want =
        std::string_view(error.text).substr(std::string_view("expected ").size());
    // The cut above drops the nine characters of "expected ", so the text of an error with a key
    // has to begin with that phrase.
    return Error{"invalid job record: \"" + error.key + "\" must be " + std::string(want)};
  }
  return job;
}

Result<installedJob> readJobRecord(const std::string& dir) {
  Result<std::string> text = readBoundedFile(joinPath(dir, "job.json"), kJobRecordLimit);
  // Passed on unchanged because storedRecord recognises a new job by the NotFound kind.
  if (!text) return text.error();
  return decodeJobRecord(*text);
}

std::string runnerScript(const std::string& urlPath, const std::string& clientPath,
                         const std::vector<std::string>& command) {
  // With exec the client takes over the shell's process, so signals and the exit status pass
  // directly between it and whatever started the script. Each word is quoted, which keeps the
  // shell from expanding it: the command {"/bin/echo", "a b"} ends the line with run --
  // '/bin/echo' 'a b'.
  std::string script = "#!/bin/sh\nexport TOCKWELL_HEARTBEAT_CONFIG=" + shellQuote(urlPath) +
                       "\nexec " + shellQuote(clientPath) + " run --";
  for (const std::string& word : command) script += " " + shellQuote(word);
  script += "\n";
  return script;
}

}  // namespace tockwell::jobs
