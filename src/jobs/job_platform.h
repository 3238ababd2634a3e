// What the job store needs of the platform: examining, listing, writing and removing its entries,
// the default configuration directory, and which schedulers the platform has. The POSIX form is
// job_platform_posix.cpp, the Windows form job_platform_windows.cpp; everything above these calls
// is shared.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "system/env.h"

namespace tockwell::jobs {

enum class EntryKind { Missing, Directory, Other };

// What path names, never following a final link: a link (or a Windows reparse point), even one
// to a directory, is Other. Errors other than absence are returned.
Result<EntryKind> entryKind(const std::string& path);

// The names in a directory, "." and ".." left out, in no particular order. A missing directory
// fails with the code ENOENT.
Result<std::vector<std::string>> directoryEntries(const std::string& dir);

// Creates path exclusively (never through a link) with the given permission bits (on Windows the
// private access list) and writes data to it. On a write or close failure the file is removed.
Status writeNewFile(const std::string& path, std::string_view data, mode_t mode);

// Renames from to to, replacing to in one step.
Status replaceFile(const std::string& from, const std::string& to);

Status removeFile(const std::string& path);
Status removeDirectory(const std::string& path);

// The configuration directory when XDG_CONFIG_HOME is unset or empty: $HOME/.config on POSIX,
// %LOCALAPPDATA% on Windows.
Result<std::string> defaultConfigBase(const EnvList& env);

// Whether this platform has the named scheduler: Windows has Kubernetes (through kubectl.exe)
// but neither cron nor systemd.
Status schedulerAvailable(std::string_view scheduler);

}  // namespace tockwell::jobs
