// The job executable's path is absolute by the rules of the system that runs it: this host for
// cron and systemd, a Linux image for Kubernetes. Built for Linux and Windows alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/install_options.h"
#include "system/path_rules.h"

namespace tockwell::jobs {
namespace {

std::string parsedWith(const std::string& scheduler, const std::string& program) {
  std::vector<std::string> words = {"--name",     "nightly",   "--scheduler", scheduler,
                                    "--schedule", "0 2 * * *", "--url-stdin"};
  if (scheduler == "kubernetes") {
    words.insert(words.end(), {"--context", "cluster-a", "--namespace", "jobs", "--image",
                               "registry.example.com/my-job:1", "--client-image",
                               "registry.example.com/cli@sha256:00"});
  }
  words.insert(words.end(), {"--", program, "--full"});
  Result<JobInstall> parsed = parseJobInstall(words);
  return parsed ? "ok" : parsed.error().text;
}

TEST(JobExecutablePath, IsAbsoluteByTheRulesOfWhereTheJobRuns) {
  const bool windows = kNativePathStyle == PathStyle::Windows;
  const std::string relative = "use an absolute path to the job executable";
  const struct {
    const char* program;
    bool windowsAbsolute;  // by the Windows rules; by the POSIX rules a path begins with "/"
  } cases[] = {
      {"/usr/local/bin/my-job", true},
      {"C:\\Tools\\job.exe", true},
      {"c:/Tools/job.exe", true},
      {"\\\\server\\share\\jobs\\nightly.cmd", true},
      {"//server/share/jobs/nightly.cmd", true},
      {"\\\\?\\C:\\Tools\\job.exe", true},
      {"job.exe", false},
      {"C:job.exe", false},
      {"\\Tools\\job.exe", false},
      {".\\job.exe", false},
  };
  for (const auto& c : cases) {
    const bool posixAbsolute = c.program[0] == '/';
    const bool local = posixAbsolute || (windows && c.windowsAbsolute);
    for (const char* scheduler : {"cron", "systemd"}) {
      EXPECT_EQ(parsedWith(scheduler, c.program), local ? "ok" : relative)
          << scheduler << " " << c.program;
    }
    // Kubernetes runs the job in a Linux image, whatever the host.
    EXPECT_EQ(parsedWith("kubernetes", c.program), posixAbsolute ? "ok" : relative) << c.program;
  }
}

}  // namespace
}  // namespace tockwell::jobs
