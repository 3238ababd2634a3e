#include "jobs/job_store.h"

#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "jobs/job_platform.h"
#include "system/env.h"
#include "system/files.h"
#include "system/path_rules.h"
#include "text/json_decode.h"
#include "text/json_member.h"
#include "text/json_writer.h"

namespace tockwell::jobs {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Path texts are UTF-8 on every platform; Windows paths hold wide characters.
std::filesystem::path toPath(std::string_view text) {
#ifdef _WIN32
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

using Tree = nlohmann::ordered_json;

Error typeError(std::string_view key, std::string_view want) {
  return Error{"invalid job record: \"" + std::string(key) + "\" must be " + std::string(want)};
}

// Each member naming the key is taken in turn; null leaves a text or an integer as it was.
Status decodeText(const Tree& object, std::string_view key, std::string& field) {
  for (const Tree* value : json::membersNamed(object, key)) {
    if (value->is_null()) continue;
    if (!value->is_string()) return typeError(key, "a string");
    field = value->get<std::string>();
  }
  return {};
}

Status decodeWords(const Tree& value, std::string_view key, std::vector<std::string>& field) {
  if (value.is_null()) {
    field.clear();
    return {};
  }
  if (!value.is_array()) return typeError(key, "a list of strings");
  std::vector<std::string> words;
  for (const Tree& element : value) {
    if (element.is_null()) {
      words.emplace_back();
    } else if (element.is_string()) {
      words.push_back(element.get<std::string>());
    } else {
      return typeError(key, "a list of strings");
    }
  }
  field = std::move(words);
  return {};
}

// A list is replaced as a whole, and null empties it.
Status decodeList(const Tree& object, std::string_view key, std::vector<std::string>& field) {
  for (const Tree* value : json::membersNamed(object, key)) {
    if (Status decoded = decodeWords(*value, key, field); !decoded) return decoded;
  }
  return {};
}

Status decodeInteger(const Tree& object, std::string_view key, std::int64_t& field) {
  for (const Tree* value : json::membersNamed(object, key)) {
    if (value->is_null()) continue;
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      field = value->get<std::int64_t>();
    } else if (value->is_number_unsigned() &&
               value->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(value->get<std::uint64_t>());
    } else {
      return typeError(key, "a 64-bit integer");
    }
  }
  return {};
}

}  // namespace

bool validJobName(std::string_view name) {
  if (name.empty() || name.size() > 64 || !isAsciiAlnum(name[0])) return false;
  for (const char c : name) {
    if (!isAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string joinPath(std::string_view base, std::string_view tail) {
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
  if (!isAbsolutePath(*base)) return Error{"config directory must be absolute"};
  return joinPath(*base, "tockwell/jobs");
}

Status checkJobTree(const EnvList& env) {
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
  if (!validJobName(name)) return Error{"invalid job name"};
  Result<std::string> root = jobRoot(env);
  if (!root) return root.error();
  return joinPath(*root, name);
}

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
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
  Result<Tree> decoded = json::decodeOrderedTree(text);
  if (!decoded) return Error{"invalid job record: " + decoded.error().text};
  const Tree& tree = *decoded;
  installedJob job;
  if (tree.is_null()) return job;
  if (!tree.is_object()) return Error{"invalid job record: expected an object"};
  for (const Status& status :
       {decodeText(tree, "name", job.Name), decodeText(tree, "scheduler", job.Scheduler),
        decodeText(tree, "schedule", job.Schedule), decodeList(tree, "command", job.Command),
        decodeText(tree, "context", job.Context), decodeText(tree, "namespace", job.Namespace),
        decodeText(tree, "image", job.Image), decodeText(tree, "client_image", job.ClientImage),
        decodeText(tree, "pull_secret", job.PullSecret), decodeText(tree, "timezone", job.Timezone),
        decodeText(tree, "pod_security", job.PodSecurity),
        decodeInteger(tree, "run_as_user", job.RunAsUser)}) {
    if (!status) return status.error();
  }
  return job;
}

Result<installedJob> readJobRecord(const std::string& dir) {
  Result<std::string> text = readBoundedFile(joinPath(dir, "job.json"), kJobRecordLimit);
  if (!text) return text.error();
  return decodeJobRecord(*text);
}

std::string runnerScript(const std::string& urlPath, const std::string& clientPath,
                         const std::vector<std::string>& command) {
  std::string script = "#!/bin/sh\nexport TOCKWELL_HEARTBEAT_CONFIG=" + shellQuote(urlPath) +
                       "\nexec " + shellQuote(clientPath) + " run --";
  for (const std::string& word : command) script += " " + shellQuote(word);
  script += "\n";
  return script;
}

}  // namespace tockwell::jobs
