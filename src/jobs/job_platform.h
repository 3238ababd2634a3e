// The job facts that differ between platforms, though no system call decides them: the default
// configuration directory and which schedulers the platform has. The POSIX form is
// job_platform_posix.cpp, the Windows form job_platform_windows.cpp.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "system/env.h"

namespace tockwell::jobs {

// The configuration directory when XDG_CONFIG_HOME is unset or empty: $HOME/.config on POSIX,
// %LOCALAPPDATA% on Windows.
Result<std::string> defaultConfigBase(const EnvList& env);

// Whether this platform has the named scheduler: Windows has Kubernetes (through kubectl.exe)
// but neither cron nor systemd.
Status schedulerAvailable(std::string_view scheduler);

}  // namespace tockwell::jobs
