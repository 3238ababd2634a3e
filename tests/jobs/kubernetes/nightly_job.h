// The Kubernetes job most scheduler tests work with, and the kubectl command lines it produces.
#pragma once

#include <string>
#include <vector>

#include "jobs/installed_job.h"

namespace tockwell::testing {

// The struct comes back by value, so a caller can change its copy without touching other tests.
// RunAsUser and PullSecret keep their defaults here. The name, context and namespace are spelled
// out again in the install words and in the kubectl lines below, so a change to one of them has to
// be made in all three places.
inline jobs::installedJob nightlyJob() {
  jobs::installedJob job;
  job.Name = "nightly";
  job.Scheduler = "kubernetes";
  job.Schedule = "0 2 * * *";
  job.Command = {"/app/my-job", "--full"};
  job.Context = "cluster-a";
  job.Namespace = "jobs";
  job.Image = "registry.example.com/team/my-job:1.4";
  job.ClientImage = "registry.example.com/tockwell/client@sha256:0123abcd";
  job.Timezone = "UTC";
  job.PodSecurity = "restricted";
  return job;
}

// The `job install` words that give nightlyJob() under another name and schedule.
inline std::vector<std::string> kubernetesInstallWords(const std::string& name = "nightly",
                                                       const std::string& schedule = "0 2 * * *") {
  // Words after "--" belong to the job's own command, so a new option has to go before it. Nothing
  // here sets the time zone or the pod security level, so a match with nightlyJob() there rests on
  // the installer's defaults.
  return {"install",
          "--name",
          name,
          "--scheduler",
          "kubernetes",
          "--schedule",
          schedule,
          "--url-stdin",
          "--context",
          "cluster-a",
          "--namespace",
          "jobs",
          "--image",
          "registry.example.com/team/my-job:1.4",
          "--client-image",
          "registry.example.com/tockwell/client@sha256:0123abcd",
          "--",
          "/app/my-job",
          "--full"};
}

// The trailing space separates this prefix from the verb added to it. The strings below are built
// from it during initialisation, so it has to stay above them.
inline const std::string kPinned = "--context cluster-a --namespace jobs ";
inline const std::string kProbeSecret =
    kPinned + "get secret tockwell-nightly-heartbeat -o=jsonpath={.metadata.labels.tockwell-cli}";
inline const std::string kProbeCronJob =
    kPinned + "get cronjob tockwell-nightly -o=jsonpath={.metadata.labels.tockwell-cli}";
// "-f -" makes kubectl read the manifest from standard input, which keeps the document and the
// ping URL in it off the command line.
inline const std::string kApply = kPinned + "apply --server-side --field-manager=tockwell-cli -f -";
inline const std::string kSuspension =
    kPinned + "get cronjob tockwell-nightly -o=jsonpath={.spec.suspend}";
// With --ignore-not-found, deleting an object that is already gone counts as success, so a remove
// can be repeated.
inline const std::string kDeleteCronJob =
    kPinned + "delete cronjob tockwell-nightly --ignore-not-found";
inline const std::string kDeleteSecret =
    kPinned + "delete secret tockwell-nightly-heartbeat --ignore-not-found";

}  // namespace tockwell::testing
