// The job record, stored as "job.json" in the job directory. Field order is the key order of the
// file; the Kubernetes fields stay empty (and are left out of the file) for cron and systemd jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tockwell::jobs {

struct installedJob {
  std::string Name;
  std::string Scheduler;  // "cron", "systemd" or "kubernetes"
  std::string Schedule;
  std::vector<std::string> Command;  // absolute executable path, then its arguments
  std::string Context;
  std::string Namespace;
  std::string Image;
  std::string ClientImage;
  std::string PullSecret;
  std::string Timezone;
  std::string PodSecurity;
  std::int64_t RunAsUser = 0;  // 0: not given
};

}  // namespace tockwell::jobs
