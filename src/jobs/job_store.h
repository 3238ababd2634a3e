// Where a job lives on disk and what its files hold: the job root under the configuration
// directory, one private directory per job with "url", "run.sh" and "job.json", and the record's
// exact encoding. The files in a job directory are written through its DirectoryLock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/installed_job.h"
#include "result.h"
#include "system/env.h"

namespace tockwell::jobs {

inline constexpr std::size_t kJobRecordLimit = 1048576;

// 1 to 64 ASCII letters, digits, "_" and "-", the first a letter or digit. Such a name is always
// a single path element and never "." or "..".
bool validJobName(std::string_view name);

// XDG_CONFIG_HOME in env when set and not empty, else the platform's default
// (defaultConfigBase); not checked for being absolute.
Result<std::string> configBase(const EnvList& env);

// configBase(env)/tockwell/jobs, normalised; fails with "config directory must be absolute" when
// the base is relative. Creates nothing.
Result<std::string> jobRoot(const EnvList& env);

// The configuration base, its "tockwell" directory and the job root, where they exist, are this
// user's alone (checkSafeDirectory): otherwise another user could swap a job for one of theirs,
// which the scheduler would then run as this user.
Status checkJobTree(const EnvList& env);

// jobRoot(env)/name, after checking the name ("invalid job name"). Creates nothing.
Result<std::string> jobDir(const EnvList& env, std::string_view name);

// Joins two path texts and normalises the result lexically ("//" and "." vanish, ".." consumes
// its parent); a trailing separator is dropped.
std::string joinPath(std::string_view base, std::string_view tail);

// One single-quoted word for /bin/sh: every "'" inside becomes '\''.
std::string shellQuote(std::string_view text);

// The exact bytes of "job.json": two-space indentation, keys in record order, the Kubernetes
// fields left out when empty or zero, one "\n" at the end.
std::string encodeJobRecord(const installedJob& job);

// Decodes "job.json": an exactly matching key wins, else one that matches without regard to
// case; unknown keys are ignored, absent ones leave the field empty; a value of the wrong JSON
// type is an error.
Result<installedJob> decodeJobRecord(std::string_view text);

// Reads and decodes dir/"job.json" (at most 1 MiB). Errors pass through unchanged; the caller
// checks the name.
Result<installedJob> readJobRecord(const std::string& dir);

// The runner script: exports the URL file's path and replaces itself with the client's run
// command wrapping the job's command.
std::string runnerScript(const std::string& urlPath, const std::string& clientPath,
                         const std::vector<std::string>& command);

}  // namespace tockwell::jobs
