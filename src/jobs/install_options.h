// The options of `job install`: the argument list turned into a checked job record plus the
// source of the ping URL, and the reading of the URL from that source.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/installed_job.h"
#include "result.h"

namespace tockwell::jobs {

// The longest ping URL a job takes: the URL file holds it plus a newline, and a run reads that
// file with a limit of 4096 bytes.
inline constexpr std::size_t kJobURLLimit = 4095;

// Where the ping URL of an install comes from: standard input, or a private file.
struct URLFromStandardInput {};
struct URLFromFile {
  std::string path;  // as written
};
using URLSource = std::variant<URLFromStandardInput, URLFromFile>;

struct JobInstall {
  installedJob job;
  URLSource urlSource;
};

// Parses the words after "job install". Pure: reads nothing but its argument.
Result<JobInstall> parseJobInstall(const std::vector<std::string>& args);

// Cron and Kubernetes take five fields of digits, "*", "/", "," and "-"; systemd takes any text
// without a line break or NUL.
bool validSchedule(std::string_view scheduler, std::string_view schedule);

// 1 to 63 lower-case letters, digits and dashes, beginning and ending with a letter or digit.
bool validKubernetesLabel(std::string_view value);

// Reads the ping URL from its source (standard input is read from stdinFd), trims it and holds it
// to the ping-URL rules of a monitored run.
Result<std::string> readJobURL(const URLSource& source, int stdinFd = STDIN_FILENO);

}  // namespace tockwell::jobs
